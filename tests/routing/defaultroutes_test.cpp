// Least-cost route tables and the walk along them, on the C++ network.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <tuple>
#include <vector>

#include "core/exceptions.h"
#include "link/link.h"
#include "network/network.h"
#include "network/node.h"

namespace {

struct LinkArgs {
    int src, dst, cost;
};

// Rate, buffer and delay are the same for all links, so only the cost can decide a route. The end
// nodes must have been added before.
void addLinks(Network& net, const std::vector<LinkArgs>& links) {
    for (const LinkArgs& l : links) net.addLink(l.src, l.dst, 1e6, 1, 100000, 0.04, l.cost);
}

// (origin id, destination id) -> (first link, cost), over every node.
using Tables = std::map<std::pair<int, int>, std::pair<const Link*, int>>;

// Reads the stored entries as they are. The values hold link pointers, so two results can be
// compared only if they come from the same network.
Tables tablesOf(const Network& net) {
    Tables t;
    for (const auto& [id, node] : net.nodes)
        for (const auto& [dest, entry] : node->routes) t[{id, dest->id}] = {entry.link, entry.cost};
    return t;
}

// The same, by looking up every destination of every origin, as routes are
// followed.
Tables lookedUp(const Network& net) {
    Tables t;
    for (const auto& [id, node] : net.nodes)
        for (const auto& [destid, dest] : net.nodes) {
            Link* link = nullptr;
            int cost = 0;
            // A link still null after the call means there is no route, and the pair is left out,
            // as it is in the stored tables.
            node->getRoute(dest, link, cost);
            if (link != nullptr) t[{id, destid}] = {link, cost};
        }
    return t;
}

// Adding as unsigned wraps modulo 2^32, where overflow of a signed sum would be undefined. Two
// costs of 2^30 give 2^31, which converts back to INT_MIN.
int wrappingSum(int a, int b) {
    return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}

// The triple loop written plainly, on one map per origin keyed by
// destination id.
Tables referenceTables(const Network& net) {
    using Entry = std::pair<const Link*, int>;
    std::map<int, std::map<int, Entry>> t;
    // Every direct link is a route at first; the passes below can only replace it with something
    // strictly cheaper.
    for (const auto& [id, node] : net.nodes)
        for (const auto& [neighbour, link] : node->outlinks)
            t[id][neighbour->id] = {link, link->linkcost};
    // Pass k allows node k as an intermediate stop. The map hands out k in ascending id order,
    // whatever the order of creation, which is what makes the lowest id win among equal detours.
    for (const auto& [k, nk] : net.nodes)
        for (const auto& [i, ni] : net.nodes) {
            // This iterator stays good through the inner loop: inserting into a std::map
            // invalidates none, and the entry i to k itself is not rewritten, since no node has a
            // route to itself.
            auto ik = t[i].find(k);
            for (const auto& [j, nj] : net.nodes) {
                // Without this skip, a pair of opposite links would give a node a route to itself.
                if (i == j) continue;
                auto kj = t[k].find(j);
                if (ik == t[i].end() || kj == t[k].end()) continue;
                int via = wrappingSum(ik->second.second, kj->second.second);
                auto ij = t[i].find(j);
                // The strict comparison settles ties for the route found first. With 1->3 at cost
                // 2 and a detour over 2 at 1 + 1 = 2, the direct link stays. The first link is
                // copied from the route i to k, so it is a link leaving i however long the route
                // grows.
                if (ij == t[i].end() || via < ij->second.second) t[i][j] = {ik->second.first, via};
            }
        }
    Tables flat;
    for (const auto& [i, row] : t)
        for (const auto& [j, entry] : row) flat[{i, j}] = entry;
    return flat;
}

std::string entryText(const Tables& t, int origin, int dest) {
    auto it = t.find({origin, dest});
    if (it == t.end()) return "none";
    return it->second.first->toString() + " cost " + std::to_string(it->second.second);
}

TEST(DefaultRoutes, TieAndOrderRules) {
    struct Row {
        const char* name;
        std::vector<int> nodes;  // in the order they are added
        std::vector<LinkArgs> links;
        int origin, dest;
        const char* expected;
    };
    const Row rows[] = {
        {"a tie keeps the direct link", {1, 2, 3}, {{1, 2, 1}, {2, 3, 1}, {1, 3, 2}}, 1, 3,
         "1->3 cost 2"},
        {"a cheaper detour replaces the direct link", {1, 2, 3}, {{1, 2, 1}, {2, 3, 1}, {1, 3, 3}},
         1, 3, "1->2 cost 2"},
        {"equal detours: the lowest intermediate id wins", {1, 2, 3, 4},
         {{1, 2, 1}, {2, 4, 1}, {1, 3, 1}, {3, 4, 1}}, 1, 4, "1->2 cost 2"},
        {"the lowest id wins whatever the order of creation", {4, 3, 2, 1},
         {{1, 3, 1}, {3, 4, 1}, {1, 2, 1}, {2, 4, 1}}, 1, 4, "1->2 cost 2"},
        {"negative ids come first", {5, -1, 0, 9}, {{5, 9, 1}, {9, 0, 1}, {5, -1, 1}, {-1, 0, 1}},
         5, 0, "5->-1 cost 2"},
        {"the first link of a long route is the origin's own", {1, 2, 3, 4},
         {{1, 2, 1}, {2, 3, 1}, {3, 4, 1}}, 1, 4, "1->2 cost 3"},
        {"more hops can be cheaper", {1, 2, 3, 4}, {{1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {1, 4, 5}}, 1,
         4, "1->2 cost 3"},
        {"a one-way link gives no route back", {1, 2}, {{1, 2, 1}}, 2, 1, "none"},
        {"no node routes to itself", {1, 2}, {{1, 2, 1}, {2, 1, 1}}, 1, 1, "none"},
    };
    for (const Row& row : rows) {
        Network net;
        for (int id : row.nodes) net.addNode(id);
        addLinks(net, row.links);
        net.setDefaultRoutes();
        EXPECT_EQ(entryText(tablesOf(net), row.origin, row.dest), row.expected) << row.name;
    }
}

TEST(DefaultRoutes, TablesChangeOnlyWhenRecomputed) {
    Network net;
    for (int id : {1, 2}) net.addNode(id);
    net.setDefaultRoutes();
    EXPECT_TRUE(tablesOf(net).empty()) << "no links, no routes";

    addLinks(net, {{1, 2, 1}});
    EXPECT_TRUE(tablesOf(net).empty()) << "a new link waits for the next computation";
    net.setDefaultRoutes();
    Tables once = tablesOf(net);
    net.setDefaultRoutes();
    EXPECT_EQ(tablesOf(net), once) << "computing twice gives the same tables";

    net.addNode(3);
    addLinks(net, {{2, 3, 1}});
    // The tables are compared by link pointer and cost, so this also shows that the old entries
    // still refer to the same links.
    EXPECT_EQ(tablesOf(net), once) << "a new node is in no table until the next computation";
    net.setDefaultRoutes();
    EXPECT_EQ(entryText(tablesOf(net), 1, 3), "1->2 cost 2");
}

// The computation against the plain loop on maps. Small cost ranges make
// many ties; costs near INT_MAX make the sums wrap (the relaxation's own
// case). Every twentieth network is large enough for rows to fill whole
// vectors; every third has hosts on a single link, some one-way, some on a
// host; every seventh falls in two parts with no link between them; every
// fifth gets nodes and links after the computation, which its tables must
// not show.
TEST(DefaultRoutes, SameTablesAsTheMapBasedLoop) {
    for (unsigned seed = 1; seed <= 3000; ++seed) {
        std::mt19937 rng(seed);
        auto draw = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        auto any = [&](const std::vector<int>& of) {
            return of[static_cast<std::size_t>(draw(0, static_cast<int>(of.size()) - 1))];
        };
        Network net;
        std::vector<int> ids;
        auto newId = [&](int range) {
            int id = draw(-range, range);
            while (std::find(ids.begin(), ids.end(), id) != ids.end()) id = draw(-range, range);
            ids.push_back(id);
            net.addNode(id);
            return id;
        };
        const int n = seed % 20 == 0 ? draw(10, 30) : draw(0, 9);
        for (int i = 0; i < n; ++i) newId(50);
        const int density = draw(1, 9);  // tenths
        const int costmode = draw(0, 2);
        auto cost = [&] {
            return costmode == 0   ? draw(1, 3)
                   : costmode == 1 ? draw(1, 1000)
                                   : INT_MAX - draw(0, INT_MAX / 2 + 2);
        };
        // Two parts: the first half of the ids never links to the second.
        const std::size_t half = seed % 7 == 0 ? ids.size() / 2 : 0;
        for (std::size_t a = 0; a < ids.size(); ++a)
            for (std::size_t b = 0; b < ids.size(); ++b) {
                if (a == b || draw(0, 9) >= density || ((a < half) != (b < half))) continue;
                addLinks(net, {{ids[a], ids[b], cost()}});
            }
        // Hosts hanging off one node both ways, which get no row of their
        // own where no sum can wrap; one-way ones; and a host's own host.
        const int leaves = seed % 3 == 0 && !ids.empty() ? draw(1, 4) : 0;
        for (int l = 0; l < leaves; ++l) {
            const int hub = any(ids);
            const int id = newId(80);
            const int kind = draw(0, 5);
            if (kind != 1) addLinks(net, {{id, hub, cost()}});
            if (kind != 2) addLinks(net, {{hub, id, cost()}});
        }
        net.setDefaultRoutes();
        const Tables reference = referenceTables(net);
        const int late = seed % 5 == 0 && !ids.empty() ? draw(1, 3) : 0;
        for (int l = 0; l < late; ++l) {
            const int near = any(ids);
            const int id = newId(90);
            addLinks(net, {{id, near, 1}, {near, id, 1}});
        }
        ASSERT_EQ(tablesOf(net), reference) << "seed " << seed;
        ASSERT_EQ(lookedUp(net), reference) << "seed " << seed << ", looked up";
    }
}

// Larger sparse networks, where the search visits many nodes and ties
// between long routes abound: a ring both ways plus chords, costs 1 or 2,
// with hosts on some nodes.
TEST(DefaultRoutes, SameTablesAsTheMapBasedLoopOnLargerSparseNetworks) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        std::mt19937 rng(seed);
        auto draw = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        Network net;
        const int n = draw(80, 120);
        for (int i = 0; i < n; ++i) net.addNode(i);
        std::vector<LinkArgs> links;
        for (int i = 0; i < n; ++i) {
            links.push_back({i, (i + 1) % n, draw(1, 2)});
            links.push_back({(i + 1) % n, i, draw(1, 2)});
            const int c = draw(0, n - 1);
            if (c != i && c != (i + 1) % n && (c + 1) % n != i) links.push_back({i, c, draw(1, 2)});
        }
        for (const LinkArgs& l : links)
            if (net.getNode(l.src)->getLinkTo(net.getNode(l.dst)) == nullptr) addLinks(net, {l});
        for (int h = 0; h < n / 4; ++h) {
            net.addNode(n + h);
            const int hub = draw(0, n - 1);
            addLinks(net, {{n + h, hub, draw(1, 2)}, {hub, n + h, draw(1, 2)}});
        }
        net.setDefaultRoutes();
        ASSERT_EQ(tablesOf(net), referenceTables(net)) << "seed " << seed;
    }
}

// Rows shared out among threads give the one thread's tables, on networks
// of several blocks of passes with ties among equal costs.
TEST(DefaultRoutes, ThreadsGiveTheSameTables) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 rng(seed);
        auto draw = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        const int n = draw(40, 160);
        std::vector<LinkArgs> links;
        for (int i = 0; i < n; ++i) {
            // The ring in both directions lets every node reach every other, so the tables are
            // full: n * (n - 1) entries, 1560 for the smallest n of 40.
            links.push_back({i, (i + 1) % n, draw(1, 3)});
            links.push_back({(i + 1) % n, i, draw(1, 3)});
        }
        for (int k = 0; k < n; ++k) {
            const int a = draw(0, n - 1), c = draw(0, n - 1);
            // Chords that would repeat a ring link in either direction are dropped here. The same
            // chord can still be drawn twice; the getLinkTo check below then keeps the first one.
            if (a != c && (a + 1) % n != c && (c + 1) % n != a) links.push_back({a, c, draw(1, 3)});
        }
        // By the ends of each first link: the two networks have links of their own.
        std::map<std::pair<int, int>, std::tuple<int, int, int>> tables[2];
        for (int threads : {1, 4}) {
            Network net;
            net.setThreads(threads);
            for (int i = 0; i < n; ++i) net.addNode(i);
            for (const LinkArgs& l : links)
                if (net.getNode(l.src)->getLinkTo(net.getNode(l.dst)) == nullptr) addLinks(net, {l});
            net.setDefaultRoutes();
            for (const auto& [ends, entry] : tablesOf(net))
                tables[threads == 4][ends] = {entry.first->src->id, entry.first->dst->id, entry.second};
        }
        ASSERT_EQ(tables[0], tables[1]) << "seed " << seed;
        EXPECT_GT(tables[0].size(), static_cast<std::size_t>(n)) << "seed " << seed;
    }
}

// Nodes 1 to 4 in a line, links both ways.
class Path : public testing::Test {
protected:
    Network net;
    std::vector<Link*> path{nullptr, nullptr};  // stale content must go

    // Links get ids in pairs: id to id + 1 is 2 * id - 1 and the way back is 2 * id. Routes are
    // not computed here, because one test needs the empty tables first.
    Path() {
        for (int id = 1; id <= 4; ++id) net.addNode(id);
        for (int id = 1; id < 4; ++id) addLinks(net, {{id, id + 1, 1}, {id + 1, id, 1}});
    }

    // Turns the outcome into text, so that a call that wrongly succeeds shows up as a plain
    // mismatch.
    std::string failure(int src, int dst) {
        try {
            net.defaultPath(src, dst, path);
        } catch (const VelkApiException& e) {
            return e.msg;
        }
        return "no failure";
    }
};

TEST_F(Path, FollowsTheTablesHopByHop) {
    net.setDefaultRoutes();
    net.defaultPath(4, 1, path);
    // Links 6, 4 and 2 are 4->3, 3->2 and 2->1.
    EXPECT_EQ(path, (std::vector<Link*>{net.getLink(6), net.getLink(4), net.getLink(2)}));
    // The path still holds three links from the call before; a route from a node to itself must
    // clear them and not fail.
    net.defaultPath(2, 2, path);
    EXPECT_TRUE(path.empty());
}

TEST_F(Path, Failures) {
    EXPECT_EQ(failure(1, 2), "no path to dest 2") << "tables are empty before the computation";
    net.addNode(5);
    addLinks(net, {{4, 5, 1}});
    net.setDefaultRoutes();
    EXPECT_EQ(failure(5, 1), "no path to dest 1") << "link 4->5 is one-way";
    // Neither node exists, so the id in the message tells which one was checked first.
    EXPECT_EQ(failure(9, 8), "node 9 not present") << "source looked up first";
    EXPECT_EQ(failure(1, 8), "node 8 not present");
}

// Costs of 2^30 add up to INT_MIN: node 2 then routes to 3 through 1, and
// 1 through 2, a circle. The walk must stop rather than grow the path forever.
TEST(DefaultRoutesWrapping, LoopingTablesGiveNoPath) {
    Network net;
    for (int id = 1; id <= 3; ++id) net.addNode(id);
    // Pass 1 offers 2 to 3 the sum 2^30 + 2^30, which wraps to -2147483648 and beats the direct
    // cost of 1. Pass 2 then offers 1 to 3 the sum 1 - 2147483648 = -2147483647, which beats 2^30.
    // Each node now sends traffic for 3 to the other.
    addLinks(net, {{1, 2, 1}, {2, 1, 1 << 30}, {1, 3, 1 << 30}, {2, 3, 1}});
    net.setDefaultRoutes();
    Tables t = tablesOf(net);
    ASSERT_EQ(entryText(t, 1, 3), "1->2 cost -2147483647") << "the fixture no longer loops";
    ASSERT_EQ(entryText(t, 2, 3), "2->1 cost -2147483648") << "the fixture no longer loops";

    std::vector<Link*> path;
    try {
        net.defaultPath(1, 3, path);
        ADD_FAILURE() << "a looping route was accepted";
    } catch (const VelkApiException& e) {
        EXPECT_EQ(e.msg, "no path to dest 3");
    }
}

}  // namespace
