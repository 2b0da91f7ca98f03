// Soak run: a network of 300 links carrying 100 TCP and 10 UDP connections,
// some starting late and some raised with add_appdata as they go, stepped a
// million times. At 10^4 steps and every 10^5 after it prints the peak and
// current resident memory and the longest chunk list anywhere in the
// network, and the number of chunks in all lists; after the warm-up they
// must stay flat, or something accumulates per step.
//
// Not a Google Benchmark and not run in CI: it takes minutes.
// Usage: soak [steps, default 1000000]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "apps/app.h"
#include "apps/tcpsnk.h"
#include "apps/tcpsrc.h"
#include "link/flow.h"
#include "link/link.h"
#include "network/network.h"
#include "velk2.h"

namespace {

constexpr int NODES = 100;
constexpr int CHORDS = 50;  // extra node pairs linked both ways, beside the ring
constexpr int TCPS = 100;
constexpr int UDPS = 10;
// Link rates low enough that no connection's int byte counters can wrap
// within a million steps of at most 0.05 s.
constexpr double MINRATE = 20000, MAXRATE = 60000;  // bytes per second
// Every this many steps the raised connections get this much more data.
constexpr int RAISEEVERY = 10000;
constexpr int RAISEBYTES = 2000000;
// The others have more than a million steps can carry.
constexpr int BIGDATA = 1000000000;

// Peak and current resident memory, both from the kernel's one account.
long statusKb(const char* field) {
    long kb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t n = std::strlen(field);
        while (std::fgets(line, sizeof line, f) != nullptr)
            if (std::strncmp(line, field, n) == 0) kb = std::atol(line + n);
        std::fclose(f);
    }
    return kb;
}

struct Longest {
    size_t length = 0;
    size_t total = 0;  // chunks in all lists together
    std::string where;

    template <class List>
    void consider(const List& l, const std::string& what) {
        total += l.size();
        if (l.size() > length) {
            length = l.size();
            where = what;
        }
    }
};

// Every chunk list the engine keeps: the four lists of every flow, the
// applications' output and the TCP sinks' received blocks.
Longest longestList(const Network& net) {
    Longest m;
    for (const Link* l : net.linklist) {
        for (const Flow* f : l->flows) {
            const std::string at = "link " + std::to_string(l->id) + " flow of app " +
                                   std::to_string(f->app->id);
            m.consider(f->queue, at + " queue");
            m.consider(f->transit, at + " transit");
            m.consider(f->delivered, at + " delivered");
            m.consider(f->sent, at + " sent");
        }
    }
    for (const auto& [id, app] : net.apps) {
        m.consider(app->out, "app " + std::to_string(id) + " out");
        if (app->type == 1)
            m.consider(static_cast<const Tcpsnk*>(app)->blocks, "app " + std::to_string(id) + " blocks");
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    const long steps = argc > 1 ? std::atol(argv[1]) : 1000000;
    std::mt19937 rng(2024);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    };

    set_randomseed(nullptr, 1);
    velk2_network* h = create_network();
    const Network& net = *static_cast<Network*>(h);
    for (int n = 0; n < NODES; ++n) add_node(h, n);
    auto both = [&](int a, int b) {
        for (auto [s, d] : {std::pair{a, b}, std::pair{b, a}})
            add_link(h, s, d, uniform(MINRATE, MAXRATE), uniform(0.5, 1.5), pick(8, 64) * 1000,
                     uniform(0.03, 0.08), pick(1, 4));
    };
    for (int n = 0; n < NODES; ++n) both(n, (n + 1) % NODES);
    for (int k = 0; k < CHORDS;) {
        const int a = pick(0, NODES - 1), b = pick(0, NODES - 1);
        if (a == b || (a - b + NODES) % NODES == 1 || (b - a + NODES) % NODES == 1) continue;
        if (add_link(h, a, b, uniform(MINRATE, MAXRATE), uniform(0.5, 1.5), pick(8, 64) * 1000,
                     uniform(0.03, 0.08), pick(1, 4)) < 0)
            continue;  // that pair is linked already
        add_link(h, b, a, uniform(MINRATE, MAXRATE), uniform(0.5, 1.5), pick(8, 64) * 1000,
                 uniform(0.03, 0.08), pick(1, 4));
        ++k;
    }
    set_default_routes(h);

    // A quarter of the TCP connections start late (up to the 10^5th step);
    // a fifth start small and are raised with add_appdata for as long as
    // the run lasts; the rest never run out of data.
    std::vector<int> raised;
    const double step = net.timestep;
    for (int k = 0; k < TCPS; ++k) {
        const int src = pick(0, NODES - 1);
        int snk = pick(0, NODES - 2);
        if (snk >= src) ++snk;
        const double start = k % 4 == 0 ? pick(1, 100000) * step : pick(0, 100) * step;
        const int size = k % 5 == 0 ? 100000 : BIGDATA;
        const int id = add_tcp(h, k % 3, src, snk, start, size);
        if (id < 0) return 1;
        if (k % 5 == 0) raised.push_back(id);
    }
    for (int k = 0; k < UDPS; ++k) {
        const int src = pick(0, NODES - 1);
        int snk = pick(0, NODES - 2);
        if (snk >= src) ++snk;
        // Long runs at a fifth of a link's rate, two of them starting late.
        if (add_udp(h, src, snk, uniform(4000, 12000), k < 2 ? 20000 * step : 0,
                    400000000) < 0)
            return 1;
    }
    std::printf("soak: %zu links, %zu nodes, %d TCP and %d UDP connections, step %g s\n",
                net.links.size(), net.nodes.size(), TCPS, UDPS, step);
    std::printf("%10s %12s %10s %12s %12s %8s %8s  %s\n", "steps", "sim time s", "peak KB",
                "current KB", "received MB", "chunks", "longest", "where");

    long next = 10000;
    for (long s = 1; s <= steps; ++s) {
        if (update_network(h) < 0) {
            std::printf("soak: update_network failed at step %ld\n", s);
            return 1;
        }
        if (s % RAISEEVERY == 0)
            for (int id : raised) add_appdata(h, id, RAISEBYTES);
        if (s == next || s == steps) {
            double received = 0;
            for (const auto& [id, app] : net.apps)
                if (app->type == 1 || app->type == 3) received += app->rcvdsize;
            const Longest m = longestList(net);
            std::printf("%10ld %12.1f %10ld %12ld %12.1f %8zu %8zu  %s\n", s, net.curtime,
                        statusKb("VmHWM:"), statusKb("VmRSS:"), received / 1e6, m.total, m.length,
                        m.where.c_str());
            std::fflush(stdout);
            next = next < 100000 ? 100000 : next + 100000;
        }
    }
    delete_network(h);
    return 0;
}
