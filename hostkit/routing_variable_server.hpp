#pragma once
// The variable server a host gives the control when variables live in more
// than one place: each name a backend claims goes to that backend, every
// other name to the fallback (the variables file). The routes are fixed when
// the server is made: a backend is added once with all the names it claims,
// and a name claimed twice is refused, so no name can silently change hands.
//
// A batch read (GetValues) hands each backend its names in one batch of its
// own, in the order given, so a backend batches as it would alone. A batch
// whose names all go to one place passes through untouched; a mixed one
// goes through scratch kept across calls, so a tick allocates nothing once
// the first one has sized it.
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/services.hpp"

namespace mirovandel {

class RoutingVariableServer final : public VariableServer {
  public:
    explicit RoutingVariableServer(std::shared_ptr<VariableServer> fallback);

    // Throws VbError(kServiceError) naming what and the other claimant when
    // one of names is already claimed; nothing is added then.
    void addBackend(std::shared_ptr<VariableServer> backend, std::span<const std::string> names,
                    const std::string& what);

    // Each throws what the backend of the name throws.
    Variant GetValue(const std::string& name) override;
    std::int16_t SetValue(const std::string& name, const Variant& value) override;
    void GetValues(std::span<const std::string> names, std::span<ReadResult> out) override;
    // A word to the backend of its name; the OK itself to every backend.
    std::int16_t SetOkWord(const OkWord& word, std::int32_t value) override;
    void BeginOk(const OkTransaction& ok) override;
    void EndOk(const OkTransaction& ok) override;

    // The backend a name goes to (the fallback for any name not claimed).
    VariableServer& backendOf(const std::string& name) const;

  private:
    struct Route {
        std::shared_ptr<VariableServer> server;
        std::string what;
        // Scratch of a mixed batch: the names for this route and where each
        // result goes back.
        std::vector<std::string> names;
        std::vector<ReadResult> results;
        std::vector<std::size_t> positions;
    };
    std::size_t routeOf(const std::string& name) const;

    std::vector<Route> routes_;  // 0 is the fallback
    std::unordered_map<std::string, std::size_t> claimed_;
    // The last batch's names and the route of each.
    std::vector<std::string> lastNames_;
    std::vector<std::size_t> scratchRoutes_;
    bool lastMixed_ = false;
};

}  // namespace mirovandel
