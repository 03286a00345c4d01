#include "line_reader.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace mirovandel::web {

bool MachineState::complete() const {
    if (designation.empty()) return false;
    for (const auto& w : words)
        if (!w) return false;
    return true;
}

namespace {

std::optional<std::int16_t> integerOf(const ReadResult& r) {
    if (r.error || !r.value.isNumeric()) return std::nullopt;
    try {
        return r.value.toInteger();
    } catch (const VbError&) {
        return std::nullopt;
    }
}

}  // namespace

LineState readLine(VariableServer& vars) {
    LineState state;
    std::vector<std::string> names{contract::kMachineCount, contract::kPasswordLevel,
                                   contract::kCurrentMachine};
    std::vector<ReadResult> head(names.size());
    vars.GetValues(names, head);
    state.passwordLevel = integerOf(head[1]);
    state.currentMachine = integerOf(head[2]);
    const auto count = integerOf(head[0]);
    if (!count || *count < 0) {
        state.error = head[0].error ? head[0].error->description() : "no machine count";
        return state;
    }
    const int machines = std::min<int>(*count, kMaxMachines);

    names.clear();
    for (int m = 1; m <= machines; ++m) names.push_back(contract::machineDesignation(m));
    std::vector<ReadResult> designations(names.size());
    vars.GetValues(names, designations);

    state.machines.resize(static_cast<std::size_t>(machines));
    names.clear();
    for (int m = 0; m < machines; ++m) {
        const auto& r = designations[static_cast<std::size_t>(m)];
        if (!r.error && r.value.type() == Variant::Type::String)
            state.machines[static_cast<std::size_t>(m)].designation = r.value.toString();
        const auto& d = state.machines[static_cast<std::size_t>(m)].designation;
        for (int p = 1; p <= contract::kPages; ++p)
            names.push_back(d.empty() ? std::string{} : contract::pageWord(d, p));
    }
    std::vector<ReadResult> words(names.size());
    vars.GetValues(names, words);
    for (int m = 0; m < machines; ++m) {
        auto& ms = state.machines[static_cast<std::size_t>(m)];
        if (ms.designation.empty()) {
            ms.error = "no designation";
            continue;
        }
        for (int p = 0; p < contract::kPages; ++p) {
            const auto& r = words[static_cast<std::size_t>(m * contract::kPages + p)];
            if (r.error) {
                if (ms.error.empty()) ms.error = r.error->description();
                continue;
            }
            if (!r.value.isNumeric()) {
                if (ms.error.empty()) ms.error = "page " + std::to_string(p + 1) + ": no number";
                continue;
            }
            try {
                ms.words[static_cast<std::size_t>(p)] = r.value.toLong();
            } catch (const VbError& e) {
                if (ms.error.empty()) ms.error = e.description();
            }
        }
    }
    return state;
}

std::string lineStateJson(const LineState& state) {
    nlohmann::json j;
    j["level"] = state.passwordLevel ? nlohmann::json(*state.passwordLevel) : nlohmann::json();
    j["current"] = state.currentMachine ? nlohmann::json(*state.currentMachine) : nlohmann::json();
    auto& machines = j["machines"] = nlohmann::json::array();
    for (const auto& m : state.machines) {
        nlohmann::json w = nlohmann::json::array();
        for (const auto& word : m.words)
            w.push_back(word ? nlohmann::json(*word) : nlohmann::json());
        machines.push_back({{"d", m.designation}, {"w", std::move(w)}});
    }
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace mirovandel::web
