// The network core through the C interface: handles, the clock, lookups,
// nodes, links and their messages.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>

#include "hostkit/stdoutcapture.h"
#include "velk2.h"

namespace {

// Checks the network core as a C caller sees it: what null handles and absent ids give, how the
// clock advances, and which argument of add_link is refused first. The Handle tests pass null
// throughout, while the fixture hands each of its tests an empty network to fill. Larger cases are
// tables of calls with their expected result and message, run in one loop that compares the whole
// captured text. Clock values are compared exactly, so the tests also pin the order of the
// floating-point additions.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

class NetworkApi : public testing::Test {
protected:
    velk2_network* net = create_network();
    ~NetworkApi() override { delete_network(net); }

    // A failed ASSERT returns from this helper only: the failure is recorded, but the calling test
    // runs on. The helper returns void because ASSERT_EQ requires that.
    void addNodes(std::initializer_list<int> ids) {
        for (int id : ids) ASSERT_EQ(add_node(net, id), 0);
    }
};

TEST(Handle, DeleteNullDoesNothing) {
    EXPECT_EQ(capture::printed([] { delete_network(nullptr); }), "");
}

TEST(Handle, NullHandleIsReportedByEveryWrappedFunction) {
    // Serves as both forward and return path in the add_tcp_with_route row. The end nodes do not
    // match that way, so the row also shows that the handle is checked before the paths.
    const int path[] = {1, 2};
    struct Row {
        const char* fn;
        // Returns double so that one table can hold the int and the double functions; -1 converts
        // exactly, which keeps the equality test valid.
        std::function<double()> call;
        double expected;
    };
    const Row rows[] = {
        {"add_node", [] { return add_node(nullptr, 1); }, -1},
        {"add_link", [] { return add_link(nullptr, 1, 2, 1e5, 1, 1000, 0.04, 1); }, -1},
        {"print_default_route", [] { return print_default_route(nullptr, 1, 2); }, -1},
        {"print_routingtable", [] { return print_routingtable(nullptr, 1); }, -1},
        {"add_tcp", [] { return add_tcp(nullptr, 0, 1, 2, 0, 1000); }, -1},
        {"add_tcp_with_route", [&] { return add_tcp_with_route(nullptr, 0, path, 2, path, 2, 0, 1000); }, -1},
        {"add_udp", [] { return add_udp(nullptr, 1, 2, 1e5, 0, 1000); }, -1},
        {"add_udp_with_route", [&] { return add_udp_with_route(nullptr, path, 2, 1e5, 0, 1000); }, -1},
        {"add_appdata", [] { return add_appdata(nullptr, 1, 1000); }, -1},
        {"get_inbuffsize", [] { return get_inbuffsize(nullptr, 1); }, -1},
        {"get_arrivedsize", [] { return get_arrivedsize(nullptr, 1); }, -1.0},
        {"get_droppedsize", [] { return get_droppedsize(nullptr, 1); }, -1.0},
        {"get_sentsize", [] { return get_sentsize(nullptr, 1); }, -1},
        {"get_rcvdsize", [] { return get_rcvdsize(nullptr, 1); }, -1},
        {"get_sentsn", [] { return get_sentsn(nullptr, 1); }, -1},
        {"get_ackdsn", [] { return get_ackdsn(nullptr, 1); }, -1},
        {"get_cwsize", [] { return get_cwsize(nullptr, 1); }, -1},
        {"get_rcvdsn", [] { return get_rcvdsn(nullptr, 1); }, -1},
    };
    for (const Row& row : rows) {
        auto [result, text] = capture::captured(row.call);
        EXPECT_EQ(result, row.expected) << row.fn;
        // The text carries the name of the function called, so a wrapper that passes on another
        // function's name fails its row.
        EXPECT_EQ(text, std::string("API ERROR: ") + row.fn + ": null network\n") << row.fn;
    }
}

// These two report nothing on a null handle: set_default_routes simply returns, and the only sign
// from update_network is -1.0, which no clock value can be mistaken for.
TEST(Handle, UnwrappedFunctionsTolerateNullHandle) {
    std::string text = capture::printed([] {
        set_default_routes(nullptr);
        EXPECT_EQ(update_network(nullptr), -1.0);
    });
    EXPECT_EQ(text, "");
}

TEST(Handle, RandomSeedIgnoresTheHandle) {
    // The seed goes to the process-wide drand48 generator, not to a network. Seeding with
    // srand48(42) afterwards has to repeat the same first draw, which proves both the generator
    // and the seed value.
    set_randomseed(nullptr, 42);
    double first = drand48();
    srand48(42);
    EXPECT_EQ(first, drand48());
}

TEST_F(NetworkApi, ClockIsARunningSumOfSteps) {
    EXPECT_EQ(update_network(net), 0.05);
    EXPECT_EQ(update_network(net), 0.1);
    double t = 0;
    // Starts at 2 because two steps are already done, making ten in all. Adding 0.05 ten times
    // gives 0.49999999999999994, whereas 10 * 0.05 rounds to 0.5, so a clock computed from a step
    // count would fail here.
    for (int i = 2; i < 10; ++i) t = update_network(net);
    EXPECT_EQ(t, 0.49999999999999994);
}

TEST_F(NetworkApi, LinkWithShorterDelayShortensLaterSteps) {
    addNodes({1, 2, 3});
    double t = 0;
    for (int i = 0; i < 10; ++i) t = update_network(net);
    ASSERT_EQ(t, 0.49999999999999994);
    ASSERT_EQ(add_link(net, 1, 2, 1e6, 1, 10000, 0.06, 1), 1);
    EXPECT_EQ(update_network(net), 0.49999999999999994 + 0.05);
    ASSERT_EQ(add_link(net, 2, 3, 1e6, 1, 10000, 0.03, 1), 2);
    // Written as a sum in the order the clock adds its steps, since another grouping could round
    // differently and break the exact comparison.
    EXPECT_EQ(update_network(net), 0.49999999999999994 + 0.05 + 0.03);
}

TEST_F(NetworkApi, TenStepsThenThirtyMillisecondLink) {
    addNodes({1, 2});
    for (int i = 0; i < 10; ++i) update_network(net);
    ASSERT_EQ(add_link(net, 1, 2, 1e6, 1, 10000, 0.03, 1), 1);
    EXPECT_EQ(update_network(net), 0.5299999999999999);
}

TEST_F(NetworkApi, FortyMillisecondLinkSetsTheStep) {
    addNodes({1, 2});
    ASSERT_EQ(add_link(net, 1, 2, 1e6, 1, 10000, 0.04, 1), 1);
    EXPECT_EQ(update_network(net), 0.04);
    // Doubling a binary floating-point number is exact, so 0.04 + 0.04 equals the literal 0.08 to
    // the last bit.
    EXPECT_EQ(update_network(net), 0.08);
}

TEST_F(NetworkApi, AbsentIdsGiveTheLookupMessage) {
    struct Row {
        const char* fn;
        std::function<double()> call;
        const char* message;
        double expected;
    };
    // The network is empty, so every lookup fails, for zero and negative ids too. In the last row
    // both nodes are absent and the source is the one reported.
    const Row rows[] = {
        {"get_inbuffsize", [&] { return get_inbuffsize(net, 7); }, "link 7 not present", -1},
        {"get_arrivedsize", [&] { return get_arrivedsize(net, 7); }, "link 7 not present", -1.0},
        {"get_droppedsize", [&] { return get_droppedsize(net, -7); }, "link -7 not present", -1.0},
        {"get_sentsize", [&] { return get_sentsize(net, 3); }, "app 3 not present", -1},
        {"get_rcvdsize", [&] { return get_rcvdsize(net, 3); }, "app 3 not present", -1},
        {"get_sentsn", [&] { return get_sentsn(net, 0); }, "app 0 not present", -1},
        {"get_ackdsn", [&] { return get_ackdsn(net, 3); }, "app 3 not present", -1},
        {"get_cwsize", [&] { return get_cwsize(net, 3); }, "app 3 not present", -1},
        {"get_rcvdsn", [&] { return get_rcvdsn(net, 3); }, "app 3 not present", -1},
        {"add_appdata", [&] { return add_appdata(net, 3, 1000); }, "app 3 not present", -1},
        {"print_routingtable", [&] { return print_routingtable(net, 4); }, "node 4 not present", -1},
        {"print_default_route", [&] { return print_default_route(net, 4, 5); }, "node 4 not present", -1},
    };
    for (const Row& row : rows) {
        auto [result, text] = capture::captured(row.call);
        EXPECT_EQ(result, row.expected) << row.fn;
        EXPECT_EQ(text, std::string("API ERROR: ") + row.fn + ": " + row.message + "\n") << row.fn;
    }
}

TEST_F(NetworkApi, NodeIdsAreTheCallersAndUsedOnce) {
    // Zero, negative and widely spaced ids are all accepted. The call returns 0 for success and
    // not an id, unlike add_link.
    for (int id : {5, 0, -3, 1000000}) EXPECT_EQ(add_node(net, id), 0) << id;
    auto [result, text] = capture::captured([&] { return add_node(net, 5); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(text, "API ERROR: add_node: node 5 already present\n");
}

TEST_F(NetworkApi, LinkChecksInOrder) {
    addNodes({1, 2, 3});
    // Occupies 1->2 for the duplicate row and takes id 1. The pair 2->3 stays free, so the rows
    // about parameters get past the node and duplicate checks.
    ASSERT_EQ(add_link(net, 1, 2, 1e6, 1, 10000, 0.04, 1), 1);
    struct Row {
        const char* why;
        int src, dst;
        double srvrate, srvcvsq;
        int buffersize;
        double propdelay;
        int linkcost;
        const char* message;
    };
    // Same node comes first, then source, destination, duplicate and finally the parameters: the
    // duplicate row also has a rate of 0, which goes unmentioned. Minus infinity gets the range
    // message, not the finiteness one, so the range is tested first. Numbers print with six
    // significant digits, which turns -1234567 into -1.23457e+06.
    const Row rows[] = {
        {"same node checked before existence", 9, 9, 0, 0, 0, 0, 0, "src and dst same: node 9"},
        {"absent source", 9, 2, 1e6, 1, 100, 0.04, 1, "node 9 not present"},
        {"absent destination before parameters", 1, 9, 0, 1, 100, 0.04, 1, "node 9 not present"},
        {"duplicate before parameters", 1, 2, 0, 1, 100, 0.04, 1, "link 1->2 already present"},
        {"srvrate zero", 2, 3, 0, 1, 100, 0.04, 1, "srvrate 0 <= 0"},
        {"srvrate NaN", 2, 3, NaN, 1, 100, 0.04, 1, "srvrate nan <= 0"},
        // Infinite values pass the range checks but poison the queue model.
        {"srvrate infinite", 2, 3, INF, 1, 100, 0.04, 1, "srvrate inf is not finite"},
        {"srvrate minus infinity", 2, 3, -INF, 1, 100, 0.04, 1, "srvrate -inf <= 0"},
        {"srvcvsq infinite", 2, 3, 1e6, INF, 100, 0.04, 1, "srvcvsq inf is not finite"},
        {"propdelay infinite", 2, 3, 1e6, 1, 100, INF, 1, "propdelay inf is not finite"},
        {"srvcvsq negative", 2, 3, 1e6, -1, 100, 0.04, 1, "srvcvsq -1 <= 0"},
        {"srvcvsq NaN", 2, 3, 1e6, NaN, 100, 0.04, 1, "srvcvsq nan <= 0"},
        {"buffersize zero", 2, 3, 1e6, 1, 0, 0.04, 1, "buffersize 0 <= 0"},
        {"propdelay short", 2, 3, 1e6, 1, 100, 0.02, 1, "propdelay 0.02 < 0.03"},
        {"propdelay NaN", 2, 3, 1e6, 1, 100, NaN, 1, "propdelay nan < 0.03"},
        {"linkcost negative", 2, 3, 1e6, 1, 100, 0.04, -5, "linkcost -5 <= 0"},
        {"linkcost zero", 2, 3, 1e6, 1, 100, 0.04, 0, "linkcost 0 <= 0"},
        {"large values in exponent form", 2, 3, -1234567, 1, 100, 0.04, 1, "srvrate -1.23457e+06 <= 0"},
    };
    for (const Row& r : rows) {
        auto [result, text] = capture::captured([&] {
            return add_link(net, r.src, r.dst, r.srvrate, r.srvcvsq, r.buffersize, r.propdelay,
                            r.linkcost);
        });
        // Labelled with the row's own description, since several rows expect the same message.
        EXPECT_EQ(result, -1) << r.why;
        EXPECT_EQ(text, std::string("API ERROR: add_link: ") + r.message + "\n") << r.why;
    }
    // Failed calls used no id and left the step alone.
    EXPECT_EQ(add_link(net, 2, 1, 1e6, 1, 10000, 0.03, 1), 2);
    // The delay of 0.03 is the smallest accepted. Had the refused row with 0.02 reached the step,
    // the clock would read 0.02 here.
    EXPECT_EQ(update_network(net), 0.03);
}

TEST_F(NetworkApi, NewLinksReadZeroAndStayZeroWithoutTraffic) {
    addNodes({3, 7});
    int id = add_link(net, 3, 7, 1e6, 1, 10000, 0.04, 1);
    // The counters are read before each update, so the first pass sees the fresh link and the
    // other two what one and two idle steps left.
    for (int step = 0; step < 3; ++step) {
        EXPECT_EQ(get_inbuffsize(net, id), 0);
        EXPECT_EQ(get_arrivedsize(net, id), 0.0);
        EXPECT_EQ(get_droppedsize(net, id), 0.0);
        update_network(net);
    }
}

TEST_F(NetworkApi, SuccessfulCallsPrintNothing) {
    // Results are ignored here, as other tests check them; only silence counts, for set-up, clock
    // and query calls alike.
    std::string text = capture::printed([&] {
        add_node(net, 1);
        add_node(net, 2);
        add_link(net, 1, 2, 1e6, 1, 10000, 0.04, 1);
        update_network(net);
        get_inbuffsize(net, 1);
    });
    EXPECT_EQ(text, "");
}

TEST(Networks, TwoNetworksAreIndependent) {
    velk2_network* a = create_network();
    velk2_network* b = create_network();
    add_node(a, 1);
    add_node(a, 2);
    EXPECT_EQ(add_link(a, 1, 2, 1e6, 1, 1000, 0.03, 1), 1);
    EXPECT_EQ(update_network(a), 0.03);
    // The 0.03 link shortened the step of the other network only, so this one still advances by
    // the default 0.05. Node 1 can likewise be added to both.
    EXPECT_EQ(update_network(b), 0.05);
    EXPECT_EQ(add_node(b, 1), 0);
    delete_network(a);
    delete_network(b);
}

}  // namespace
