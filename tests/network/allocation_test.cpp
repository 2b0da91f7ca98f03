// Running out of memory in any allocation of a building call: the call
// reports "MALLOC ERROR: <function>: memory alloc failed", returns -2 and
// leaves the network exactly as it was.
//
// This program replaces the global operator new so that one chosen
// allocation throws; every later one succeeds again.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "api/capture.h"
#include "apps/app.h"
#include "link/flow.h"
#include "link/link.h"
#include "network/network.h"
#include "network/node.h"
#include "velk2.h"

namespace {

long allocations = 0;  // counted while armed
long failat = 0;       // the allocation that throws; 0 disarms

void* allocate(std::size_t size) {
    if (failat != 0 && ++allocations == failat) {
        failat = 0;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Everything a building call may touch, in comparable form.
struct Snapshot {
    std::vector<int> nodes, links, apps, stepapps, outlinks, inlinks, flows;
    int appcount, nodecount, linkcount;
    double timestep;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const Network& net) {
    Snapshot s{};
    for (auto& [id, node] : net.nodes) {
        s.nodes.push_back(id);
        s.outlinks.push_back(static_cast<int>(node->outlinks.size()));
        s.inlinks.push_back(static_cast<int>(node->inlinks.size()));
    }
    for (auto& [id, link] : net.links) {
        s.links.push_back(id);
        s.flows.push_back(static_cast<int>(link->flows.size()));
    }
    for (Link* link : net.linklist) s.links.push_back(link->id);
    for (auto& [id, app] : net.apps) s.apps.push_back(id);
    for (App* app : net.stepapps) s.stepapps.push_back(app->id);
    s.appcount = net.appcount;
    s.nodecount = net.nodecount;
    s.linkcount = net.linkcount;
    s.timestep = net.timestep;
    return s;
}

// Nodes 1..3 on a line, links both ways with a 0.04 s delay, routes set.
class OutOfMemory : public testing::Test {
protected:
    velk2_network* handle = create_network();
    Network& net = *static_cast<Network*>(handle);

    OutOfMemory() {
        for (int n = 1; n <= 3; ++n) add_node(handle, n);
        for (int n = 1; n < 3; ++n) {
            add_link(handle, n, n + 1, 1e6, 1, 100000, 0.04, 1);
            add_link(handle, n + 1, n, 1e6, 1, 100000, 0.04, 1);
        }
        set_default_routes(handle);
    }
    ~OutOfMemory() override { delete_network(handle); }

    // Fails the first, second, ... allocation of the call in turn until the
    // call needs fewer; each failure must print the line, return -2 and
    // change nothing. Returns the result of the call that went through.
    int failEveryAllocation(const char* fn, const std::function<int()>& call) {
        const Snapshot before = snapshot(net);
        const std::string line = std::string("MALLOC ERROR: ") + fn + ": memory alloc failed\n";
        for (long n = 1;; ++n) {
            testing::internal::CaptureStdout();
            allocations = 0;
            failat = n;
            const int result = call();
            const bool failed = failat == 0;
            failat = 0;
            const std::string text = testing::internal::GetCapturedStdout();
            if (!failed) {
                EXPECT_GT(n, 1) << fn << " allocates nothing: the test shows nothing";
                EXPECT_EQ(text, "") << fn;
                return result;
            }
            EXPECT_EQ(result, -2) << fn << ", allocation " << n;
            EXPECT_EQ(text, line) << fn << ", allocation " << n;
            EXPECT_TRUE(snapshot(net) == before) << fn << ", allocation " << n;
        }
    }
};

TEST_F(OutOfMemory, AddNode) {
    EXPECT_EQ(failEveryAllocation("add_node", [&] { return add_node(handle, 4); }), 0);
}

TEST_F(OutOfMemory, AddLink) {
    // A 0.03 s delay would lower the step: a failed call must not.
    EXPECT_EQ(failEveryAllocation("add_link",
                                  [&] { return add_link(handle, 1, 3, 1e6, 1, 1000, 0.03, 1); }),
              5);
    EXPECT_EQ(net.timestep, 0.03);
}

TEST_F(OutOfMemory, Connections) {
    const int path[] = {3, 2, 1};
    const int fpath[] = {1, 2, 3};
    const int rpath[] = {3, 2, 1};
    struct Row {
        const char* fn;
        std::function<int()> call;
        int id;
    };
    const Row rows[] = {
        {"add_udp", [&] { return add_udp(handle, 1, 3, 1e5, 0, 10000); }, 1},
        {"add_udp_with_route", [&] { return add_udp_with_route(handle, path, 3, 1e5, 0, 10000); }, 3},
        {"add_tcp", [&] { return add_tcp(handle, 0, 1, 3, 0, 10000); }, 5},
        {"add_tcp_with_route",
         [&] { return add_tcp_with_route(handle, 1, fpath, 3, rpath, 3, 0, 10000); }, 7},
    };
    for (const Row& row : rows) EXPECT_EQ(failEveryAllocation(row.fn, row.call), row.id) << row.fn;
    // The connections that went through run: every flow on a link belongs
    // to one of them (a left-over flow would read a destroyed app's list).
    size_t flows = 0;
    for (auto& [id, link] : net.links) flows += link->flows.size();
    EXPECT_EQ(flows, 2u + 2u + 4u + 4u);
    for (int step = 0; step < 20; ++step) update_network(handle);
    EXPECT_EQ(get_rcvdsize(handle, 2), 10000);
    EXPECT_EQ(get_rcvdsize(handle, 4), 10000);
}

}  // namespace
