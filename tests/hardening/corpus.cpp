/*
 * Builds a simulated network from a case's family and seed, steps it, and folds the reported
 * counters into one running hash. A private generator, Shape, supplies the random choices to a
 * topology function, which goes through Builder to create nodes, links and connections. Builder
 * owns the network and remembers the highest link id and the list of sources, which is how the
 * hashing knows what to query. The order is fixed: seed the library, build the topology, draw the
 * step count, then update and hash. Draws come from one shared sequence, so adding, removing or
 * moving one changes what every later draw returns.
 */
#include "corpus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "velk2.h"

namespace corpus {
namespace {

// The scenario's own generator (splitmix64): the shape of a case must not
// depend on the library's generator, whose draws are part of what is pinned.
class Shape {
public:
    explicit Shape(unsigned seed) : state(0x9E3779B97F4A7C15ull * (seed + 1)) {}
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Both bounds are included: pick(20, 200) takes the remainder by 181 and gives 20 to 200. hi
    // must not be below lo, since hi equal to lo - 1 makes the divisor zero.
    int pick(int lo, int hi) { return lo + static_cast<int>(next() % (hi - lo + 1)); }
    // Needs at least one value, because the size is the divisor. Each call uses one draw, even for
    // a list of one.
    double pick(const std::vector<double>& values) { return values[next() % values.size()]; }
    // chance(20) is true for the draws 0 to 19 out of 0 to 99; it uses one draw whatever the
    // outcome.
    bool chance(int percent) { return pick(0, 99) < percent; }

private:
    std::uint64_t state;
};

// What stepHash needs to know of a connection: the id of its source, and whether to read the
// counters it takes from TCP sources only.
struct App {
    int id;
    bool tcp;
};

// A network under construction; any refused call is a fault of the corpus.
class Builder {
public:
    // The network lives exactly as long as the Builder, also when run throws. Copying is deleted
    // because two owners would delete the same network twice.
    Builder() : net(create_network()) {}
    ~Builder() { delete_network(net); }
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    void node(int id) { expect(add_node(net, id) == 0, "add_node"); }
    int link(int from, int to, double rate, int buffer, double delay, int cost = 1,
             double cvsq = 1.0) {
        const int id = add_link(net, from, to, rate, cvsq, buffer, delay, cost);
        expect(id > 0, "add_link");
        // Keeps the latest id as the upper end of the range 1..links that stepHash walks, so it
        // relies on ids being handed out consecutively from 1.
        links = id;
        return id;
    }
    // The a to b link is created first and gets the lower id; both directions share rate, buffer,
    // delay and cost.
    void duplex(int a, int b, double rate, int buffer, double delay, int cost = 1) {
        link(a, b, rate, buffer, delay, cost);
        link(b, a, rate, buffer, delay, cost);
    }
    void tcp(int variant, int from, int to, double start, int bytes) {
        add(add_tcp(net, variant, from, to, start, bytes), true, "add_tcp");
    }
    void tcpRoute(int variant, const std::vector<int>& fwd, const std::vector<int>& rev,
                  double start, int bytes) {
        add(add_tcp_with_route(net, variant, fwd.data(), static_cast<int>(fwd.size()), rev.data(),
                               static_cast<int>(rev.size()), start, bytes),
            true, "add_tcp_with_route");
    }
    void udp(int from, int to, double rate, double start, int bytes) {
        add(add_udp(net, from, to, rate, start, bytes), false, "add_udp");
    }
    void udpRoute(const std::vector<int>& path, double rate, double start, int bytes) {
        add(add_udp_with_route(net, path.data(), static_cast<int>(path.size()), rate, start, bytes),
            false, "add_udp_with_route");
    }

    velk2_network* net;
    int links = 0;
    std::vector<App> apps;  // sources; each sink has the next id

private:
    void add(int id, bool tcp, const char* what) {
        expect(id > 0, what);
        apps.push_back({id, tcp});
    }
    static void expect(bool ok, const char* what) {
        if (ok) return;
        std::fprintf(stderr, "corpus: %s refused\n", what);
        std::abort();
    }
};

// Still fits an int after run adds its 500000 bytes: 2000500000 is below 2147483647.
constexpr int ENDLESS = 2000000000;  // more than any case sends

// A TCP variant or, now and then, a UDP stream at a share of rate.
void connection(Builder& b, Shape& s, int from, int to, double share, double start) {
    // One connection in five is UDP. Its rate factor of 1.2 asks for more than the given share, so
    // such a stream can overload a link by itself; share has no effect on a TCP connection.
    if (s.chance(20)) {
        b.udp(from, to, share * s.pick({0.3, 0.6, 1.2}), start, s.pick(200, 4000) * 1000);
    } else {
        const int bytes = s.chance(50) ? ENDLESS : s.pick(20, 3000) * 1000;
        b.tcp(s.pick(0, 2), from, to, start, bytes);
    }
}

// Senders 100+i and receivers 200+i around the bottleneck 1 -> 2; links in
// path order or in duplex pairs (which lags the acknowledgement path).
void dumbbell(Builder& b, Shape& s) {
    const int n = s.pick(1, 24);
    const double neck = s.pick({1.25e5, 1.25e6, 1.25e7, 1.25e8});
    const double delay = s.pick({0.03, 0.04, 0.05});
    // Six delays equal the round trip when delay is 0.03: 2 * (0.03 + 0.03 + 0.03) = 0.18. With
    // neck 1.25e6 and factor 1.0 that gives about 225000 bytes, plus 2048. The constant matters
    // most in the smallest case, where the product is only about 2250.
    const int buffer = static_cast<int>(neck * 6 * delay * s.pick({0.1, 0.3, 1.0, 2.0})) + 2048;
    // Access links run at ten times the bottleneck rate with large buffers, so that queues build
    // up at 1 -> 2 rather than at the edges.
    const double access = 10 * neck;
    const int ample = static_cast<int>(access * 0.2) + 100000;
    b.node(1);
    b.node(2);
    for (int i = 0; i < n; ++i) {
        b.node(100 + i);
        b.node(200 + i);
    }
    // Both branches create the same 4n + 2 links with the same parameters; only the order of
    // creation, and with it the link ids, differs.
    if (s.chance(60)) {
        for (int i = 0; i < n; ++i) b.link(100 + i, 1, access, ample, 0.03);
        b.link(1, 2, neck, buffer, delay);
        for (int i = 0; i < n; ++i) b.link(2, 200 + i, access, ample, 0.03);
        for (int i = 0; i < n; ++i) b.link(200 + i, 2, access, ample, 0.03);
        b.link(2, 1, neck, buffer, delay);
        for (int i = 0; i < n; ++i) b.link(1, 100 + i, access, ample, 0.03);
    } else {
        b.duplex(1, 2, neck, buffer, delay);
        for (int i = 0; i < n; ++i) {
            b.duplex(100 + i, 1, access, ample, 0.03);
            b.duplex(2, 200 + i, access, ample, 0.03);
        }
    }
    set_default_routes(b.net);
    // The share is an equal split of the bottleneck among n connections, and starts are spread
    // from 0 to 1 in steps of 0.01.
    for (int i = 0; i < n; ++i) connection(b, s, 100 + i, 200 + i, neck / n, 0.01 * s.pick(0, 100));
}

// Routers 1..4 in a line, three bottlenecks; long connections cross all
// three on explicit routes, cross traffic one hop each.
void parkingLot(Builder& b, Shape& s) {
    const double neck = s.pick({1.25e6, 1.25e7});
    const int buffer = static_cast<int>(neck * s.pick({0.05, 0.2}));
    for (int r = 1; r <= 4; ++r) b.node(r);
    const int longs = s.pick(1, 6);
    for (int i = 0; i < longs; ++i) {
        b.node(100 + i);
        b.node(200 + i);
        b.duplex(100 + i, 1, 10 * neck, 1000000, 0.03);
        b.duplex(4, 200 + i, 10 * neck, 1000000, 0.03);
    }
    // The delays alternate: 0.04 for 1-2, 0.03 for 2-3 and 0.04 for 3-4.
    for (int r = 1; r < 4; ++r) b.duplex(r, r + 1, neck, buffer, 0.03 + 0.01 * (r % 2));
    for (int r = 1; r < 4; ++r) {
        b.node(300 + r);
        b.node(400 + r);
        b.duplex(300 + r, r, 10 * neck, 1000000, 0.03);
        b.duplex(r + 1, 400 + r, 10 * neck, 1000000, 0.03);
    }
    set_default_routes(b.net);
    for (int i = 0; i < longs; ++i) {
        const std::vector<int> fwd = {100 + i, 1, 2, 3, 4, 200 + i};
        // Acknowledgements retrace the forward path, which works because every hop was built with
        // duplex.
        const std::vector<int> rev(fwd.rbegin(), fwd.rend());
        if (s.chance(25)) b.udpRoute(fwd, neck / 4, 0.02 * i, 3000000);
        else b.tcpRoute(s.pick(0, 2), fwd, rev, 0.02 * i, s.chance(50) ? ENDLESS : 2000000);
    }
    // The cross connection r enters at router r and leaves at r + 1, so it shares just that one
    // bottleneck with the long connections. It follows the default routes set above.
    for (int r = 1; r < 4; ++r) connection(b, s, 300 + r, 400 + r, neck / 2, 0.1 * r);
}

// A k = 4 fat-tree: 16 hosts, 8 edge, 8 aggregation and 4 core switches;
// default routes, or explicit up-down routes through a chosen core.
void fatTree(Builder& b, Shape& s) {
    const double host = s.pick({1.25e7, 1.25e8});
    const double fabric = host * s.pick({1.0, 2.0});
    const int buffer = static_cast<int>(fabric * s.pick({0.002, 0.01})) + 4096;
    // The id ranges must stay disjoint: edge 10 to 17, aggregation 30 to 37, core 50 to 53, hosts
    // 100 to 115.
    auto edge = [](int pod, int e) { return 10 + 2 * pod + e; };
    auto agg = [](int pod, int a) { return 30 + 2 * pod + a; };
    auto core = [](int c) { return 50 + c; };
    auto hostId = [](int pod, int e, int h) { return 100 + 4 * pod + 2 * e + h; };
    for (int pod = 0; pod < 4; ++pod)
        for (int x = 0; x < 2; ++x) {
            b.node(edge(pod, x));
            b.node(agg(pod, x));
            for (int h = 0; h < 2; ++h) b.node(hostId(pod, x, h));
        }
    for (int c = 0; c < 4; ++c) b.node(core(c));
    for (int pod = 0; pod < 4; ++pod)
        for (int e = 0; e < 2; ++e) {
            for (int h = 0; h < 2; ++h) b.duplex(hostId(pod, e, h), edge(pod, e), host, buffer, 0.03);
            for (int a = 0; a < 2; ++a) b.duplex(edge(pod, e), agg(pod, a), fabric, buffer, 0.03);
        }
    for (int pod = 0; pod < 4; ++pod)
        for (int a = 0; a < 2; ++a)
            for (int c = 0; c < 2; ++c) b.duplex(agg(pod, a), core(2 * a + c), fabric, buffer, 0.03);
    const bool explicitRoutes = s.chance(50);
    if (!explicitRoutes) set_default_routes(b.net);
    const int n = s.pick(4, 24);
    for (int i = 0; i < n; ++i) {
        const int sp = s.pick(0, 3), se = s.pick(0, 1), sh = s.pick(0, 1);
        int dp = s.pick(0, 3);
        // Keeps source and destination in different pods, as the explicit route climbs to a core
        // and down into another pod. Pod 3 drawn twice becomes destination 0.
        if (dp == sp) dp = (dp + 1) % 4;
        const int de = s.pick(0, 1), dh = s.pick(0, 1);
        const int from = hostId(sp, se, sh), to = hostId(dp, de, dh);
        const double start = 0.01 * s.pick(0, 50);
        if (!explicitRoutes) {
            connection(b, s, from, to, host / 2, start);
            continue;
        }
        // The core must be one that switch a reaches, and the same a serves in the destination
        // pod: a = 1 with a second draw of 0 gives core 2, linked to switch 1 of each pod.
        const int a = s.pick(0, 1), c = 2 * a + s.pick(0, 1);
        const std::vector<int> fwd = {from, edge(sp, se), agg(sp, a), core(c), agg(dp, a), edge(dp, de), to};
        const std::vector<int> rev(fwd.rbegin(), fwd.rend());
        if (s.chance(20)) b.udpRoute(fwd, host / 3, start, 2000000);
        else b.tcpRoute(s.pick(0, 2), fwd, rev, start, s.chance(50) ? ENDLESS : 1000000);
    }
}

// A ring of routers with random chords of random cost, default routes, and
// connections between random pairs.
void randomMesh(Builder& b, Shape& s) {
    const int n = s.pick(6, 24);
    for (int i = 0; i < n; ++i) b.node(i);
    // The ring alone connects every pair of routers, so any chord may be left out without cutting
    // off a destination.
    for (int i = 0; i < n; ++i)
        b.duplex(i, (i + 1) % n, s.pick({1.25e6, 2.5e6, 1.25e7}), s.pick(20, 200) * 1000,
                 s.pick({0.03, 0.04, 0.05}), s.pick(1, 3));
    std::set<std::pair<int, int>> chords;  // at most one link per ordered pair
    for (int k = 0; k < n / 2; ++k) {
        const int a = s.pick(0, n - 1), c = s.pick(0, n - 1);
        // Drops self-loops and ring neighbours, which are linked already; the second and third
        // tests cover both directions and the wrap from n - 1 to 0. A dropped attempt is not
        // repeated, so n / 2 is an upper limit.
        if (a == c || (a + 1) % n == c || (c + 1) % n == a) continue;
        // The pair is stored smallest first, so 2-7 and 7-2 count as the same chord.
        if (!chords.insert({std::min(a, c), std::max(a, c)}).second) continue;
        // Each direction draws its own cost, so the way back may be routed differently from the
        // way out.
        b.link(a, c, 5e6, 100000, 0.03, s.pick(1, 4));
        b.link(c, a, 5e6, 100000, 0.03, s.pick(1, 4));
    }
    set_default_routes(b.net);
    const int conns = s.pick(3, 20);
    for (int i = 0; i < conns; ++i) {
        const int from = s.pick(0, n - 1);
        // An offset of 1 to n - 1 can never lead back to the start: with n = 6, from 4 and offset
        // 3 give 1.
        const int to = (from + s.pick(1, n - 1)) % n;
        connection(b, s, from, to, 5e5, 0.05 * s.pick(0, 20));
    }
}

// 64-bit FNV-1a over raw bytes, chained from h.
std::uint64_t fnv(std::uint64_t h, const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

// Hashes the bytes of the value as held in memory, so the type counts as well as the number: an
// int 1 and a double 1.0 hash differently, as do 0.0 and -0.0. Use it for plain scalars, since
// padding bytes would enter the hash.
template <typename T>
std::uint64_t mix(std::uint64_t h, T value) {
    return fnv(h, &value, sizeof value);
}

// Every counter the interface reports after a step.
std::uint64_t stepHash(std::uint64_t h, const Builder& b, double time) {
    h = mix(h, time);
    // Links go by id and applications by order of creation; changing either order, or that of the
    // getters, changes every hash.
    for (int l = 1; l <= b.links; ++l) {
        h = mix(h, get_inbuffsize(b.net, l));
        h = mix(h, get_arrivedsize(b.net, l));
        h = mix(h, get_droppedsize(b.net, l));
    }
    for (const App& a : b.apps) {
        h = mix(h, get_sentsize(b.net, a.id));
        h = mix(h, get_sentsn(b.net, a.id));
        if (a.tcp) {
            h = mix(h, get_ackdsn(b.net, a.id));
            h = mix(h, get_cwsize(b.net, a.id));
        }
        h = mix(h, get_rcvdsize(b.net, a.id + 1));
        h = mix(h, get_rcvdsn(b.net, a.id + 1));
    }
    return h;
}

// Draws from the same Shape after the topology is complete. A new Family needs an entry here: with
// 0 steps, run would call pick(0, -1), which divides by zero.
int stepsOf(Family f, Shape& s) {
    switch (f) {
        case Family::Dumbbell: return s.pick(300, 1200);
        case Family::ParkingLot: return s.pick(400, 1000);
        case Family::FatTree: return s.pick(200, 600);
        case Family::RandomMesh: return s.pick(300, 800);
    }
    return 0;
}

}  // namespace

// Four families with seeds 1 to 15 make 60 cases; the seed is padded to two digits.
std::vector<Case> cases() {
    std::vector<Case> all;
    const std::pair<Family, const char*> families[] = {{Family::Dumbbell, "dumbbell"},
                                                       {Family::ParkingLot, "parkinglot"},
                                                       {Family::FatTree, "fattree"},
                                                       {Family::RandomMesh, "mesh"}};
    for (const auto& [family, name] : families)
        for (unsigned seed = 1; seed <= 15; ++seed) {
            char label[32];
            std::snprintf(label, sizeof label, "%s-%02u", name, seed);
            all.push_back({label, family, seed});
        }
    return all;
}

// Values are appended to perStep without clearing it, and the last one equals the return value. As
// the hash is chained, the first entry that differs between two runs marks the step where their
// counters first parted.
std::uint64_t run(const Case& c, std::vector<std::uint64_t>* perStep) {
    // Gives each family its own shape for the same seed: seed 1 yields 7919 for Dumbbell and 7921
    // for FatTree. The library's generator gets the bare seed.
    Shape s(c.seed * 7919 + static_cast<unsigned>(c.family));
    Builder b;
    set_randomseed(b.net, static_cast<int>(c.seed));
    switch (c.family) {
        case Family::Dumbbell: dumbbell(b, s); break;
        case Family::ParkingLot: parkingLot(b, s); break;
        case Family::FatTree: fatTree(b, s); break;
        case Family::RandomMesh: randomMesh(b, s); break;
    }
    const int steps = stepsOf(c.family, s);
    const int more = s.pick(0, steps - 1);  // a step at which a TCP source gets more data
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (int i = 0; i < steps; ++i) {
        // The data is added before the update, so it is available within this very step. Every TCP
        // source gets it, including those that have already sent all they had.
        if (i == more)
            for (const App& a : b.apps)
                if (a.tcp) add_appdata(b.net, a.id, 500000);
        const double t = update_network(b.net);
        // A negative time signals failure; throwing keeps a broken run from returning a hash.
        if (t < 0) throw std::runtime_error("update_network failed at step " + std::to_string(i + 1));
        h = stepHash(h, b, t);
        if (perStep != nullptr) perStep->push_back(h);
    }
    return h;
}

}  // namespace corpus
