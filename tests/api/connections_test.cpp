// Connection set-up through the C interface: checks and their order, ids,
// and failed calls that leave nothing behind.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "hostkit/stdoutcapture.h"
#include "velk2.h"

namespace {

// Connection set-up is exercised from the outside: each test builds a small network, makes calls
// that must be refused and demands -1 together with the exact line printed. Many rows carry
// several faults at once, so the message that comes out proves which check runs first. In the
// set-up tests a successful call follows the refused ones, and its id would be higher if one of
// them had used an id. Tests on the line of four nodes share a fixture; those that need missing
// routes or a plain pair build their own network.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// Nodes 1..4 on a line, links both ways, default routes set.
class Connections : public testing::Test {
protected:
    // Created by the member initializer, so it exists before the constructor body adds nodes and
    // links. Each test of the fixture gets a fresh network, which is why ids start at 1 again
    // every time.
    velk2_network* net = create_network();

    Connections() {
        for (int n = 1; n <= 4; ++n) add_node(net, n);
        for (int n = 1; n < 4; ++n) {
            // The 0.04 delay shortens the clock step from its default of 0.05; the times 0.04 and
            // 0.12 in the messages below come from it.
            add_link(net, n, n + 1, 1e6, 1, 100000, 0.04, 1);
            add_link(net, n + 1, n, 1e6, 1, 100000, 0.04, 1);
        }
        // Has to follow the links, from which the routes are computed. While the tables are empty,
        // add_udp and add_tcp between these nodes would fail for want of a path.
        set_default_routes(net);
    }
    ~Connections() override { delete_network(net); }

    // The call fails with exactly this line and -1.
    void expectError(const std::function<int()>& call, const std::string& line) {
        // The comparison takes in everything printed during the call, so a second message or a
        // missing newline fails as well as a wrong text. The expected line doubles as the label
        // that tells table rows apart.
        auto [result, text] = capture::captured(call);
        EXPECT_EQ(result, -1) << line;
        EXPECT_EQ(text, line + "\n");
    }
};

TEST_F(Connections, IdsComeInPairsAndFailuresUseNone) {
    // A connection takes two consecutive ids: the source's, which the call returns, and then the
    // sink's. The udp pair is 1 and 2, the tcp pair 3 and 4, and the routed udp source 5; ids used
    // by the failed calls in between would push the later numbers up.
    EXPECT_EQ(add_udp(net, 1, 4, 1e5, 0, 10000), 1);
    expectError([&] { return add_udp(net, 1, 9, 1e5, 0, 10000); },
                "API ERROR: add_udp: node 9 not present");
    EXPECT_EQ(add_tcp(net, 0, 1, 4, 0, 10000), 3);
    expectError([&] { return add_tcp(net, 5, 1, 4, 0, 10000); },
                "API ERROR: add_tcp: srctype 5 unknown");
    const int path[] = {4, 3, 2};
    EXPECT_EQ(add_udp_with_route(net, path, 3, 1e5, 0, 10000), 5);
    // Sources answer source queries, sinks sink queries.
    EXPECT_EQ(get_sentsize(net, 1), 0);
    EXPECT_EQ(get_rcvdsize(net, 2), 0);
    // The window is already 1000 before any update_network call, so it is set when the connection
    // is made, while the counters start at zero.
    EXPECT_EQ(get_cwsize(net, 3), 1000);
    EXPECT_EQ(get_rcvdsn(net, 4), 0);
}

// The order is rate, start time, data size, same node, node presence. The first row breaks the
// first four rules at once and reports the rate; the row with 7 twice shows that equal ids are
// refused before node 7 is looked up.
TEST_F(Connections, UdpChecksInOrder) {
    double now = 0;
    // Three steps of 0.04 bring the clock to 0.12, so starts of 0 and 0.1 lie in the past and 0.2
    // ahead. The returned value is kept because the last call needs a start equal to the clock to
    // the last bit.
    for (int i = 0; i < 3; ++i) now = update_network(net);
    struct Row {
        int src, snk;
        double rate, start;
        int size;
        const char* message;
    };
    // NaN must fail the range checks although every ordering comparison with it is false: a plain
    // test for srcrate <= 0 would let it through. Infinity is above zero and needs the finiteness
    // check.
    const Row rows[] = {
        {1, 1, 0, 0, 0, "srcrate 0 <=  0"},
        {1, 4, -5, 0.2, 100, "srcrate -5 <=  0"},
        {1, 4, NaN, 0.2, 100, "srcrate nan <=  0"},
        {1, 4, INF, 0.2, 100, "srcrate inf is not finite"},
        {1, 4, 1e5, 0.1, 0, "starttime 0.1 <  current time 0.12"},
        {1, 4, 1e5, NaN, 100, "starttime nan <  current time 0.12"},
        {1, 4, 1e5, 0.2, 0, "datasize 0 <=  0"},
        {1, 4, 1e5, 0.2, -1, "datasize -1 <=  0"},
        {1, 1, 1e5, 0.2, 100, "src and snk at same node 1"},
        {7, 7, 1e5, 0.2, 100, "src and snk at same node 7"},
        {7, 1, 1e5, 0.2, 100, "node 7 not present"},
        {1, 7, 1e5, 0.2, 100, "node 7 not present"},
    };
    for (const Row& r : rows)
        expectError([&] { return add_udp(net, r.src, r.snk, r.rate, r.start, r.size); },
                    std::string("API ERROR: add_udp: ") + r.message);
    // A start at the current time is accepted.
    EXPECT_EQ(add_udp(net, 1, 4, 1e5, now, 100), 1);
}

TEST_F(Connections, UdpWithRouteChecksInOrder) {
    // Links 1->2 and 2->1 both exist, so only the repetition can be the reason for refusing this
    // path.
    const int repeated[] = {1, 2, 1};
    const int absent[] = {1, 9, 3};
    const int nolink[] = {1, 3};
    struct Row {
        const int* path;
        int len;
        double rate;
        const char* message;
    };
    // A null path of length 0 or 1 gets the length message and one of length 2 the null message,
    // so the length is judged before the pointer. The first two rows show the rate judged before
    // the path.
    const Row rows[] = {
        {repeated, 3, 0, "srcrate 0 <=  0"},
        {repeated, 3, INF, "srcrate inf is not finite"},
        {repeated, 1, 1e5, "len < 2"},
        {nullptr, 0, 1e5, "len < 2"},
        {nullptr, 1, 1e5, "len < 2"},
        {nullptr, 2, 1e5, "path is null"},
        {repeated, 3, 1e5, "path error: node 1 repeated"},
        {absent, 3, 1e5, "node 9 not present"},
        {nolink, 2, 1e5, "path error: link 1->3 not present"},
    };
    for (const Row& r : rows)
        expectError([&] { return add_udp_with_route(net, r.path, r.len, r.rate, 0, 1000); },
                    std::string("API ERROR: add_udp_with_route: ") + r.message);
    // Length 2 takes only 1, 2 from the array, so the repeated 1 at its end does not count. Id 1
    // shows that the nine refused calls used none.
    EXPECT_EQ(add_udp_with_route(net, repeated, 2, 1e5, 0, 1000), 1);
}

TEST_F(Connections, TcpChecksInOrder) {
    // One step puts the clock at 0.04, which makes a start of 0.01 too early.
    update_network(net);
    struct Row {
        int type, src, snk;
        double start;
        int size;
        const char* message;
    };
    // Size 0 is itself a multiple of 1000 and so needs the check against zero; 2500 passes that
    // one and fails on its remainder of 500.
    const Row rows[] = {
        {3, 1, 1, 0, 0, "srctype 3 unknown"},
        {0, 1, 4, 0.01, 0, "starttime 0.01 <  current time 0.04"},
        {0, 1, 4, NaN, 1000, "starttime nan <  current time 0.04"},
        {0, 1, 4, 0.1, 0, "datasize 0 <=  0"},
        {0, 1, 4, 0.1, 2500, "datasize 2500 not a multiple of 1000"},
        {0, 2, 2, 0.1, 1000, "src and snk at same node 2"},
        {0, 1, 8, 0.1, 1000, "node 8 not present"},
    };
    for (const Row& r : rows)
        expectError([&] { return add_tcp(net, r.type, r.src, r.snk, r.start, r.size); },
                    std::string("API ERROR: add_tcp: ") + r.message);
    // Negative variants are not rejected; variant 2 is the last known one.
    EXPECT_EQ(add_tcp(net, 2, 1, 4, 0.1, 1000), 1);
    // Id 3, because the connection before took 1 and 2.
    EXPECT_EQ(add_tcp(net, -1, 1, 4, 0.1, 1000), 3);
}

TEST_F(Connections, TcpWithRouteChecksInOrder) {
    const int f12[] = {1, 2};
    const int f123[] = {1, 2, 3};
    const int r31[] = {3, 1};
    const int r21[] = {2, 1};
    const int r321[] = {3, 2, 1};
    // Neither node exists, yet with lengths of 1 the length message comes out: lengths are judged
    // before nodes are looked up.
    const int absent[] = {8, 9};
    struct Row {
        const int* fpath;
        int flen;
        const int* rpath;
        int rlen;
        int size;
        const char* message;
    };
    // The return path has to start where the forward path ends and end where it starts. For 1, 2
    // that means 2, 1, so giving 1, 2 twice is refused. The path 3, 1 matches 1, 2, 3 at both ends
    // and fails later, on its missing link.
    const Row rows[] = {
        {f12, 2, r21, 2, 1500, "datasize 1500 not a multiple of 1000"},
        {f12, 1, r21, 2, 1000, "path length < 2"},
        {absent, 1, absent, 1, 1000, "path length < 2"},
        {f12, 2, r21, 0, 1000, "path length < 2"},
        {nullptr, 2, r21, 2, 1000, "path is null"},
        {f12, 2, nullptr, 2, 1000, "path is null"},
        {f12, 2, f12, 2, 1000, "fpath and rpath do not have matching endnodes"},
        {f123, 3, r31, 2, 1000, "path error: link 3->1 not present"},
    };
    for (const Row& r : rows)
        expectError(
            [&] { return add_tcp_with_route(net, 0, r.fpath, r.flen, r.rpath, r.rlen, 0, r.size); },
            std::string("API ERROR: add_tcp_with_route: ") + r.message);
    EXPECT_EQ(add_tcp_with_route(net, 0, f123, 3, r321, 3, 0, 1000), 1);
}

TEST(ConnectionRoutes, MissingRoutesAreReportedAndLeaveNothing) {
    velk2_network* net = create_network();
    add_node(net, 1);
    add_node(net, 2);
    // The network's only link: nothing leads from 2 back to 1, which the failures after
    // set_default_routes depend on.
    int link = add_link(net, 1, 2, 1e6, 1, 100000, 0.04, 1);
    // The same check as the fixture's expectError, which a plain TEST cannot reach.
    auto fails = [&](const std::function<int()>& call, const std::string& line) {
        auto [result, text] = capture::captured(call);
        EXPECT_EQ(result, -1) << line;
        EXPECT_EQ(text, line + "\n");
    };
    // Before set_default_routes every table is empty.
    fails([&] { return add_tcp(net, 0, 1, 2, 0, 1000); }, "API ERROR: add_tcp: no path to dest 2");
    set_default_routes(net);
    // The data direction is routed but the acknowledgements have no way back.
    fails([&] { return add_tcp(net, 0, 1, 2, 0, 1000); }, "API ERROR: add_tcp: no path to dest 1");
    fails([&] { return add_udp(net, 2, 1, 1e5, 0, 1000); }, "API ERROR: add_udp: no path to dest 1");
    // Nothing of the failed connections is left on the link: it stays idle.
    EXPECT_EQ(add_udp(net, 1, 2, 1e5, 0, 1000), 1);
    update_network(net);
    // An exact figure, not just one above zero: data left behind by the refused tcp call would add
    // to what the single udp source sent.
    EXPECT_EQ(get_arrivedsize(net, link), 1024.0);
    delete_network(net);
}

// Nodes 1 and 2 joined both ways, with default routes.
velk2_network* routedPair() {
    // The caller owns the returned network and has to pass it to delete_network.
    velk2_network* net = create_network();
    add_node(net, 1);
    add_node(net, 2);
    add_link(net, 1, 2, 1e6, 1, 100000, 0.04, 1);
    add_link(net, 2, 1, 1e6, 1, 100000, 0.04, 1);
    set_default_routes(net);
    return net;
}

TEST(ConnectionRoutes, AppdataReachesOnlyTcpSources) {
    velk2_network* net = routedPair();
    // ASSERT because the rows name apps by id and mean nothing if these differ: udp has 1 and 2,
    // tcp 3 and 4.
    ASSERT_EQ(add_udp(net, 1, 2, 1e5, 0, 1000), 1);
    ASSERT_EQ(add_tcp(net, 0, 1, 2, 0, 1000), 3);
    struct Row {
        int app, n, result;
        const char* line;
    };
    // Only app 3, the tcp source, takes data. Its result is the new total, the 1000 given at
    // set-up plus 4000; the udp source is refused in the same words as the two sinks.
    const Row rows[] = {
        {1, 1000, -1, "API ERROR: add_appdata: app 1 is not a src\n"},
        {2, 1000, -1, "API ERROR: add_appdata: app 2 is not a src\n"},
        {4, 1000, -1, "API ERROR: add_appdata: app 4 is not a src\n"},
        {3, 4000, 5000, ""},  // the checks of the amount itself: tcp_test
    };
    for (const Row& r : rows) {
        auto [result, text] = capture::captured([&] { return add_appdata(net, r.app, r.n); });
        EXPECT_EQ(result, r.result) << r.line;
        EXPECT_EQ(text, r.line);
    }
    delete_network(net);
}

TEST(ConnectionRoutes, QueriesOutsideAnAppsKindAreRejected) {
    velk2_network* net = routedPair();
    // Set up in the opposite order to the test above: here tcp holds 1 and 2, udp 3 and 4.
    ASSERT_EQ(add_tcp(net, 0, 1, 2, 0, 1000), 1);
    ASSERT_EQ(add_udp(net, 1, 2, 1e5, 0, 1000), 3);
    struct Row {
        std::function<int()> call;
        const char* line;
    };
    // The sent and received queries ask only whether the app is a source or a sink. The window and
    // acknowledgement queries want a tcp source, so even the udp source 3 is refused there.
    const Row rows[] = {
        {[&] { return get_rcvdsize(net, 1); }, "API ERROR: get_rcvdsize: app 1 is not a snk\n"},
        {[&] { return get_rcvdsn(net, 1); }, "API ERROR: get_rcvdsn: app 1 is not a snk\n"},
        {[&] { return get_sentsize(net, 2); }, "API ERROR: get_sentsize: app 2 is not a src\n"},
        {[&] { return get_sentsn(net, 2); }, "API ERROR: get_sentsn: app 2 is not a src\n"},
        {[&] { return get_cwsize(net, 2); }, "API ERROR: get_cwsize: app 2 is not a tcp src\n"},
        {[&] { return get_ackdsn(net, 3); }, "API ERROR: get_ackdsn: app 3 is not a tcp src\n"},
        {[&] { return get_cwsize(net, 4); }, "API ERROR: get_cwsize: app 4 is not a tcp src\n"},
        {[&] { return get_rcvdsize(net, 3); }, "API ERROR: get_rcvdsize: app 3 is not a snk\n"},
        {[&] { return get_sentsn(net, 4); }, "API ERROR: get_sentsn: app 4 is not a src\n"},
    };
    for (const Row& r : rows) {
        auto [result, text] = capture::captured(r.call);
        EXPECT_EQ(result, -1) << r.line;
        EXPECT_EQ(text, r.line);
    }
    delete_network(net);
}

}  // namespace
