#include "hostkit/paths.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "hostkit/ecmp.h"
#include "hostkit/routes.h"

namespace sim {
namespace {

// A line on a terminal while the paths of a large scenario are found, which
// can take a while before anything else is printed; nothing elsewhere.
class PathProgress {
public:
    explicit PathProgress(std::size_t total) : total_(total), shown_(isatty(STDERR_FILENO)) {}
    ~PathProgress() {
        if (drawn_) std::fprintf(stderr, "\r%60s\r", "");
    }

    void at(std::size_t done) {
        // Reading the clock costs more than a path of a small fabric.
        if (!shown_ || done % 1024 != 0) return;
        auto now = Clock::now();
        if (now - last_ < period) return;
        last_ = now;
        drawn_ = true;
        std::fprintf(stderr, "\r  finding paths: %zu of %zu connections   ", done, total_);
    }

private:
    using Clock = std::chrono::steady_clock;
    // Redrawn often enough to look alive; the first after as long, so that
    // a quick set-up draws nothing.
    static constexpr std::chrono::milliseconds period{250};

    std::size_t total_;
    bool shown_;
    bool drawn_ = false;
    Clock::time_point last_ = Clock::now();
};

}  // namespace

std::vector<ConnectionRoute> connectionRoutes(const Scenario& scenario) {
    std::optional<DefaultRoutes> tables;
    std::optional<EcmpRoutes> ecmp;
    if (scenario.needsDefaultRoutes()) tables.emplace(scenario.nodes, scenario.links);
    if (scenario.routing == Routing::ecmp) ecmp.emplace(scenario.nodes, scenario.links, scenario.seed);

    std::vector<ConnectionRoute> routes;
    routes.reserve(scenario.connections.size());
    PathProgress progress(scenario.connections.size());
    for (const ConnectionEntry& c : scenario.connections) {
        progress.at(routes.size());
        bool tcp = c.kind == Kind::tcp;
        ConnectionRoute route;
        if (!c.route.empty()) {
            route = ConnectionRoute{c.route, c.ackRoute, true};
        } else if (ecmp) {
            route.given = true;
            route.data = ecmp->path(c.from, c.to, c.name, PathKind::data);
            if (tcp) route.acks = ecmp->path(c.to, c.from, c.name, PathKind::acks);
        } else {
            route.data = tables->path(c.from, c.to);
            if (tcp) route.acks = tables->path(c.to, c.from);
        }
        routes.push_back(std::move(route));
    }
    return routes;
}

}  // namespace sim
