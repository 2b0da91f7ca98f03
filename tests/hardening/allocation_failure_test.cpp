// Running out of memory at any allocation of a building call, in a network
// that already carries traffic: the call prints its "MALLOC ERROR: " line and
// returns -2, frees whatever it had allocated, leaves ids, links, flows and
// applications exactly as they were, and the network then steps exactly like
// a twin that never saw the failure.
//
// This program replaces the global operator new: armed, it throws at the
// n-th allocation; it always counts the blocks alive, so that a leak shows.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "apps/app.h"
#include "link/flow.h"
#include "link/link.h"
#include "network/network.h"
#include "network/node.h"
#include "velk2.h"

namespace {

// Atomic: with VELK2_THREADS set, links may allocate on several threads.
std::atomic<long> live{0};         // blocks allocated and not yet freed
std::atomic<long> allocations{0};  // allocations since arming
std::atomic<long> failat{0};       // the allocation that throws; 0 disarms

void* allocate(std::size_t size, std::size_t alignment = 0) {
    if (failat != 0 && ++allocations == failat) {
        failat = 0;
        throw std::bad_alloc();
    }
    if (size == 0) size = 1;
    void* p = alignment == 0
                  ? std::malloc(size)
                  : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (p == nullptr) throw std::bad_alloc();
    ++live;
    return p;
}

void release(void* p) {
    if (p == nullptr) return;
    --live;
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void* operator new(std::size_t size, std::align_val_t al) {
    return allocate(size, static_cast<std::size_t>(al));
}
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace {

// Everything a building call may touch. Objects are compared by address:
// a call that failed must not have replaced any of them either.
struct Snapshot {
    std::map<int, const Node*> nodes;
    std::vector<std::tuple<int, int, const Link*>> adjacency;  // node, neighbour, link (out and in)
    std::vector<std::tuple<int, int, const Link*, int>> routes;
    std::map<int, const Link*> links;
    std::vector<const Link*> linklist;
    std::map<const Link*, std::vector<const Flow*>> flows;
    std::map<int, const App*> apps;
    std::map<const App*, std::tuple<const Flow*, const Flow*>> chains;
    std::vector<const App*> stepapps;
    int appcount, nodecount, linkcount;
    double timestep, curtime;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const Network& net) {
    Snapshot s{};
    for (auto& [id, node] : net.nodes) {
        s.nodes[id] = node;
        for (auto& [to, link] : node->outlinks) s.adjacency.emplace_back(id, to->id, link);
        for (auto& [from, link] : node->inlinks) s.adjacency.emplace_back(from->id, id, link);
        for (auto& [dest, entry] : node->routes)
            s.routes.emplace_back(id, dest->id, entry.link, entry.cost);
    }
    for (auto& [id, link] : net.links) {
        s.links[id] = link;
        s.flows[link] = {link->flows.begin(), link->flows.end()};
    }
    s.linklist = {net.linklist.begin(), net.linklist.end()};
    for (auto& [id, app] : net.apps) {
        s.apps[id] = app;
        s.chains[app] = {app->outflow, app->inflow};
    }
    s.stepapps = {net.stepapps.begin(), net.stepapps.end()};
    s.appcount = net.appcount;
    s.nodecount = net.nodecount;
    s.linkcount = net.linkcount;
    s.timestep = net.timestep;
    s.curtime = net.curtime;
    return s;
}

// Every counter the interface reads, after each of a run of steps.
std::vector<double> trace(velk2_network* h, int steps) {
    std::vector<double> t;
    const Network& net = *static_cast<Network*>(h);
    for (int i = 0; i < steps; ++i) {
        t.push_back(update_network(h));
        for (auto& [id, link] : net.links) {
            t.push_back(link->inbuffsize);
            t.push_back(link->arrivedsize);
            t.push_back(link->droppedsize);
        }
        for (auto& [id, app] : net.apps) {
            t.push_back(app->sentsize);
            t.push_back(app->rcvdsize);
            if (app->type == 0) {
                t.push_back(get_ackdsn(h, id));
                t.push_back(get_cwsize(h, id));
            }
        }
    }
    return t;
}

using Call = std::function<int(velk2_network*)>;

// Nodes 1..4 on a line with links both ways, one UDP and one TCP
// connection already running, and 20 steps taken: a failed call has lists
// in flight to leave alone.
velk2_network* busyNetwork() {
    Network::setRandomSeed(11);
    velk2_network* h = create_network();
    for (int n = 1; n <= 4; ++n) add_node(h, n);
    for (int n = 1; n < 4; ++n) {
        add_link(h, n, n + 1, 60000, 1, 8000, 0.04, 1);
        add_link(h, n + 1, n, 60000, 1, 8000, 0.04, 1);
    }
    set_default_routes(h);
    add_udp(h, 1, 4, 50000, 0, 200000);
    add_tcp(h, 0, 4, 1, 0, 200000);
    for (int i = 0; i < 20; ++i) update_network(h);
    return h;
}

struct Row {
    const char* fn;
    Call call;
    int result;  // of the call once it goes through
};

const int UDPPATH[] = {4, 3, 2};
const int FPATH[] = {2, 3, 4};
const int RPATH[] = {4, 3, 2};

const std::vector<Row>& rows() {
    static const std::vector<Row> r = {
        {"add_node", [](velk2_network* h) { return add_node(h, 9); }, 0},
        // Its 0.03 s delay would lower the step if the failed call kept it.
        {"add_link", [](velk2_network* h) { return add_link(h, 1, 3, 1e5, 1, 9000, 0.03, 1); }, 7},
        {"add_udp", [](velk2_network* h) { return add_udp(h, 2, 4, 40000, 1.5, 30000); }, 5},
        {"add_udp_with_route",
         [](velk2_network* h) { return add_udp_with_route(h, UDPPATH, 3, 40000, 1.2, 30000); }, 5},
        {"add_tcp", [](velk2_network* h) { return add_tcp(h, 1, 3, 1, 1.0, 50000); }, 5},
        {"add_tcp_with_route",
         [](velk2_network* h) {
             return add_tcp_with_route(h, 2, FPATH, 3, RPATH, 3, 1.0, 50000);
         },
         5},
    };
    return r;
}

TEST(AllocationFailure, EveryAllocationOfEveryBuildingCallFailsCleanly) {
    constexpr int STEPS = 150;
    for (const Row& row : rows()) {
        velk2_network* h = busyNetwork();
        const Network& net = *static_cast<Network*>(h);
        const Snapshot before = snapshot(net);
        const std::string line = std::string("MALLOC ERROR: ") + row.fn + ": memory alloc failed\n";
        long n = 1;
        int result = 0;
        for (;; ++n) {
            testing::internal::CaptureStdout();
            const long alive = live;
            allocations = 0;
            failat = n;
            result = row.call(h);
            const bool failed = failat == 0;
            failat = 0;
            const long leaked = live - alive;
            const std::string text = testing::internal::GetCapturedStdout();
            if (!failed) {
                EXPECT_EQ(text, "") << row.fn;
                break;
            }
            EXPECT_EQ(result, -2) << row.fn << ", allocation " << n;
            EXPECT_EQ(text, line) << row.fn << ", allocation " << n;
            EXPECT_EQ(leaked, 0) << row.fn << ", allocation " << n << ": blocks left behind";
            EXPECT_TRUE(snapshot(net) == before) << row.fn << ", allocation " << n;
        }
        EXPECT_GT(n, 1) << row.fn << " allocates nothing: the test shows nothing";
        EXPECT_EQ(result, row.result) << row.fn;
        Network::setRandomSeed(5);
        const std::vector<double> failedrun = trace(h, STEPS);
        delete_network(h);

        velk2_network* twin = busyNetwork();
        EXPECT_EQ(row.call(twin), row.result) << row.fn;
        Network::setRandomSeed(5);
        const std::vector<double> cleanrun = trace(twin, STEPS);
        delete_network(twin);
        EXPECT_TRUE(failedrun == cleanrun)
            << row.fn << ": after " << n - 1 << " failed calls the network steps differently";
    }
}

// Fails the n-th allocation of call for n = 1, 2, ... until the call goes
// through; checks every failed attempt with check(n, printed text, blocks
// the call left allocated) and returns how many attempts failed.
long failEachAllocation(const std::function<void()>& call,
                        const std::function<void(long, const std::string&, long)>& check) {
    for (long n = 1;; ++n) {
        testing::internal::CaptureStdout();
        const long alive = live;
        allocations = 0;
        failat = n;
        call();
        const bool failed = failat == 0;
        failat = 0;
        const long left = live - alive;
        const std::string text = testing::internal::GetCapturedStdout();
        if (!failed) return n - 1;
        check(n, text, left);
    }
}

// A C host cannot catch a C++ exception: running out of memory in the
// unwrapped functions prints the allocation line and fails softly instead.
TEST(AllocationFailure, CreateNetworkReturnsNull) {
    delete_network(create_network());  // the process-wide tables are filled once, and kept
    velk2_network* h = nullptr;
    const long failures = failEachAllocation([&] { h = create_network(); },
                                             [&](long n, const std::string& text, long left) {
        EXPECT_EQ(nullptr, h) << "allocation " << n;
        EXPECT_EQ("MALLOC ERROR: create_network: memory alloc failed\n", text) << n;
        EXPECT_EQ(0, left) << "allocation " << n << ": blocks left behind";
    });
    EXPECT_GE(failures, 1);
    ASSERT_NE(nullptr, h);
    delete_network(h);
}

// The new tables are computed aside and swapped in whole: a failure leaves
// every node's routes as they were, and a later call computes them anew.
TEST(AllocationFailure, SetDefaultRoutesKeepsTheOldTables) {
    velk2_network* h = busyNetwork();
    add_link(h, 1, 3, 60000, 1, 8000, 0.04, 1);  // a shorter way from 1 to 3 and 4
    const Network& net = *static_cast<Network*>(h);
    const Snapshot before = snapshot(net);
    const long failures = failEachAllocation([&] { set_default_routes(h); },
                                             [&](long n, const std::string& text, long left) {
        EXPECT_EQ("MALLOC ERROR: set_default_routes: memory alloc failed\n", text) << n;
        EXPECT_TRUE(snapshot(net) == before) << "allocation " << n;
        EXPECT_EQ(0, left) << "allocation " << n << ": blocks left behind";
    });
    EXPECT_GE(failures, 1);
    EXPECT_FALSE(snapshot(net) == before) << "the new link shortens some routes";
    delete_network(h);
}

// A step that runs out of memory reports it and leaves the clock as it was;
// the network stays usable and is freed whole.
TEST(AllocationFailure, UpdateNetworkKeepsTheClock) {
    delete_network(create_network());
    const long base = live;
    velk2_network* h = busyNetwork();
    const Network& net = *static_cast<Network*>(h);
    double result = 0;
    // Blocks a failed step leaves are in the network's lists, freed with it.
    const long failures = failEachAllocation([&] { result = update_network(h); },
                                             [&](long n, const std::string& text, long) {
        EXPECT_EQ(-1.0, result) << "allocation " << n;
        EXPECT_EQ("MALLOC ERROR: update_network: memory alloc failed\n", text) << n;
        EXPECT_DOUBLE_EQ(20 * 0.04, net.curtime) << "allocation " << n;
    });
    EXPECT_GE(failures, 1);
    EXPECT_DOUBLE_EQ(21 * 0.04, result);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 50; ++i) update_network(h);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    delete_network(h);
    EXPECT_EQ(base, live);
}

// The tail of a link's commit may run on another thread than the head, and
// a failure there would not stop the later links as one in the head does:
// the head sizes what the tail fills, so the tail allocates nothing, even in
// the first steps that drop. Each step here is Network::update's, the links
// stepped phase by phase with the allocations of every tail counted.
TEST(AllocationFailure, TheTailOfACommitAllocatesNothing) {
    Network::setRandomSeed(11);
    velk2_network* h = create_network();
    Network& net = *static_cast<Network*>(h);
    for (int n = 1; n <= 3; ++n) ASSERT_EQ(0, add_node(h, n));
    ASSERT_GT(add_link(h, 1, 2, 60000, 1, 8000, 0.04, 1), 0);
    ASSERT_GT(add_link(h, 2, 3, 60000, 1, 8000, 0.04, 1), 0);
    ASSERT_GT(add_link(h, 3, 2, 60000, 1, 8000, 0.04, 1), 0);
    ASSERT_GT(add_link(h, 2, 1, 60000, 1, 8000, 0.04, 1), 0);
    set_default_routes(h);
    for (int i = 0; i < 4; ++i) ASSERT_GT(add_udp(h, 1, 3, 30000, 0.1 * i, 400000), 0);
    ASSERT_GT(add_tcp(h, 0, 1, 3, 0, 400000), 0);
    long inTails = 0;
    int droppingTails = 0;
    for (int step = 0; step < 100; ++step) {
        for (Link* l : net.linklist) l->rnddrawn = l->flowrnddrawn = false;
        for (Link* l : net.linklist) {
            if (l->sleepsThrough()) continue;
            l->prepare(net.curtime, net.timestep);
            l->commitHead(net.curtime, net.timestep);
            allocations = 0;
            failat = -1;  // counts, never reached
            l->commitTail(net.curtime, net.timestep);
            failat = 0;
            inTails += allocations;
            if (l->droppedsize > 0) ++droppingTails;
            l->apply(net.curtime, net.timestep);
        }
        for (App* app : net.stepapps)
            app->update(net.curtime, net.timestep, &app->inflow->delivered, &app->out);
        net.stepAfterLinks();
        net.curtime += net.timestep;
    }
    EXPECT_GT(droppingTails, 0) << "no step dropped: the tails had nothing to allocate";
    EXPECT_EQ(0, inTails) << "allocations in the tails of the commits";
    delete_network(h);
}

// The whole test program frees what it allocates: a network built, failed
// at and destroyed leaves no block of its own behind.
TEST(AllocationFailure, DeleteNetworkFreesEverything) {
    delete_network(create_network());  // the process-wide tables are filled once, and kept
    const Row& addtcp = rows()[4];
    testing::internal::CaptureStdout();
    const long alive = live;
    velk2_network* h = busyNetwork();
    allocations = 0;
    failat = 3;
    EXPECT_EQ(addtcp.call(h), -2);
    failat = 0;
    for (int i = 0; i < 50; ++i) update_network(h);
    delete_network(h);
    const long left = live - alive;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(left, 0);
}

}  // namespace
