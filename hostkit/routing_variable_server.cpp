#include "hostkit/routing_variable_server.hpp"

#include <algorithm>

namespace mirovandel {

RoutingVariableServer::RoutingVariableServer(std::shared_ptr<VariableServer> fallback) {
    routes_.push_back(Route{std::move(fallback), "the variables file", {}, {}, {}});
}

void RoutingVariableServer::addBackend(std::shared_ptr<VariableServer> backend,
                                       std::span<const std::string> names,
                                       const std::string& what) {
    for (const auto& n : names)
        if (auto it = claimed_.find(n); it != claimed_.end())
            throw VbError(kServiceError,
                          "Variable '" + n + "' is claimed by " + what + " and by " +
                              routes_[it->second].what,
                          "VariableServer");
    const std::size_t route = routes_.size();
    for (const auto& n : names) claimed_.emplace(n, route);
    routes_.push_back(Route{std::move(backend), what, {}, {}, {}});
    lastNames_.clear();  // its routes may have changed
}

std::size_t RoutingVariableServer::routeOf(const std::string& name) const {
    const auto it = claimed_.find(name);
    return it == claimed_.end() ? 0 : it->second;
}

VariableServer& RoutingVariableServer::backendOf(const std::string& name) const {
    return *routes_[routeOf(name)].server;
}

Variant RoutingVariableServer::GetValue(const std::string& name) {
    return backendOf(name).GetValue(name);
}

std::int16_t RoutingVariableServer::SetValue(const std::string& name, const Variant& value) {
    return backendOf(name).SetValue(name, value);
}

std::int16_t RoutingVariableServer::SetOkWord(const OkWord& word, std::int32_t value) {
    return backendOf(word.variable).SetOkWord(word, value);
}

void RoutingVariableServer::BeginOk(const OkTransaction& ok) {
    for (const Route& r : routes_) r.server->BeginOk(ok);
}

void RoutingVariableServer::EndOk(const OkTransaction& ok) {
    for (const Route& r : routes_) r.server->EndOk(ok);
}

void RoutingVariableServer::GetValues(std::span<const std::string> names,
                                      std::span<ReadResult> out) {
    const std::size_t n = std::min(names.size(), out.size());
    if (n == 0) return;
    // A tick reads the same names as the last one: comparing them is cheaper
    // than looking each up again.
    bool same = lastNames_.size() == n;
    for (std::size_t i = 0; same && i < n; ++i) same = lastNames_[i] == names[i];
    if (!same) {
        lastNames_.assign(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(n));
        scratchRoutes_.resize(n);
        lastMixed_ = false;
        for (std::size_t i = 0; i < n; ++i) {
            scratchRoutes_[i] = routeOf(names[i]);
            lastMixed_ = lastMixed_ || scratchRoutes_[i] != scratchRoutes_[0];
        }
    }
    const bool mixed = lastMixed_;
    if (!mixed) {
        routes_[scratchRoutes_[0]].server->GetValues(names.first(n), out.first(n));
        return;
    }
    for (auto& r : routes_) r.positions.clear();
    for (std::size_t i = 0; i < n; ++i) routes_[scratchRoutes_[i]].positions.push_back(i);
    for (auto& r : routes_) {
        const std::size_t k = r.positions.size();
        if (k == 0) continue;
        // Never shrunk, and assigned in place: each string keeps its storage
        // from the last tick.
        if (r.names.size() < k) r.names.resize(k);
        if (r.results.size() < k) r.results.resize(k);
        for (std::size_t j = 0; j < k; ++j) r.names[j] = names[r.positions[j]];
        r.server->GetValues(std::span<const std::string>(r.names).first(k),
                            std::span<ReadResult>(r.results).first(k));
        for (std::size_t j = 0; j < k; ++j) {
            ReadResult& to = out[r.positions[j]];
            to.value = std::move(r.results[j].value);
            if (r.results[j].error)
                to.error = std::move(r.results[j].error);
            else
                to.error.reset();
        }
    }
}

}  // namespace mirovandel
