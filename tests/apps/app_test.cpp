/*
 * Checks what the four application classes share through App: the errors they throw for queries
 * they do not answer, their printed name and type number, and the release of their chain of flows.
 * make() builds one object from a type number, with null pointers instead of surrounding objects,
 * and each test then works through App. The query and naming tests are tables, with a fresh object
 * per row so that no row depends on another.
 */
#include "apps/app.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/exceptions.h"
#include "apps/tcpsnk.h"
#include "apps/tcpsrc.h"
#include "apps/udpsnk.h"
#include "apps/udpsrc.h"
#include "link/flow.h"

namespace {

// The type numbers are the ones ToStringAndType expects back in app->type, so both must change
// together. A number outside 0 to 2 gives a Udpsnk. The id is set after construction, and the
// expected names and messages contain it.
std::unique_ptr<App> make(int type, int id) {
    std::unique_ptr<App> app;
    switch (type) {
    case 0: app = std::make_unique<Tcpsrc>(0, nullptr, 0.0, 1000); break;
    case 1: app = std::make_unique<Tcpsnk>(nullptr); break;
    case 2: app = std::make_unique<Udpsrc>(nullptr, 0.0, 1000.0, 1000); break;
    default: app = std::make_unique<Udpsnk>(nullptr); break;
    }
    app->id = id;
    return app;
}

// Every query a class does not answer rejects with its slot's text and
// leaves the application as it was.
TEST(App, DefaultSlotsRejectWithTheirMessage) {
    using Query = std::function<int(App&)>;
    // The amount is a positive multiple of 1000, which a TCP source accepts, so a rejection here
    // concerns the class and not the argument.
    const Query addAppData = [](App& a) { return a.addAppData(1000); };
    const Query sentSize = [](App& a) { return a.getSentSize(); };
    const Query rcvdSize = [](App& a) { return a.getRcvdSize(); };
    const Query sentSn = [](App& a) { return a.getSentSn(); };
    const Query ackdSn = [](App& a) { return a.getAckdSn(); };
    const Query cwSize = [](App& a) { return a.getCwSize(); };
    const Query rcvdSn = [](App& a) { return a.getRcvdSn(); };
    struct Row {
        const char* name;
        int type;
        int id;
        Query query;
        const char* msg;
    };
    // The number in each message is the row's own id: type 2 with id 3 must answer "app 3 ...".
    const Row rows[] = {
        {"udp src addAppData", 2, 3, addAppData, "app 3 is not a src"},
        {"udp src getRcvdSize", 2, 3, rcvdSize, "app 3 is not a snk"},
        {"udp src getAckdSn", 2, 3, ackdSn, "app 3 is not a tcp src"},
        {"udp src getCwSize", 2, 3, cwSize, "app 3 is not a tcp src"},
        {"udp src getRcvdSn", 2, 3, rcvdSn, "app 3 is not a snk"},
        {"udp snk addAppData", 3, 4, addAppData, "app 4 is not a src"},
        {"udp snk getSentSize", 3, 4, sentSize, "app 4 is not a src"},
        {"udp snk getSentSn", 3, 4, sentSn, "app 4 is not a src"},
        {"udp snk getAckdSn", 3, 4, ackdSn, "app 4 is not a tcp src"},
        {"tcp snk addAppData", 1, 2, addAppData, "app 2 is not a src"},
        {"tcp snk getSentSize", 1, 2, sentSize, "app 2 is not a src"},
        {"tcp snk getSentSn", 1, 2, sentSn, "app 2 is not a src"},
        {"tcp snk getCwSize", 1, 2, cwSize, "app 2 is not a tcp src"},
        {"tcp snk getAckdSn", 1, 2, ackdSn, "app 2 is not a tcp src"},
        {"tcp src getRcvdSize", 0, 1, rcvdSize, "app 1 is not a snk"},
        {"tcp src getRcvdSn", 0, 1, rcvdSn, "app 1 is not a snk"},
    };
    for (const Row& row : rows) {
        auto app = make(row.type, row.id);
        const std::string before = app->toString();
        try {
            row.query(*app);
            // Reached only if the query returns; without it a row that throws nothing would still
            // pass.
            ADD_FAILURE() << row.name << ": no exception";
        } catch (const VelkApiException& e) {
            EXPECT_EQ(row.msg, e.msg) << row.name;
        }
        // Checked after the throw, so a query that counts bytes first and rejects afterwards fails
        // here.
        EXPECT_EQ(0, app->sentsize) << row.name;
        EXPECT_EQ(0, app->rcvdsize) << row.name;
        EXPECT_EQ(before, app->toString()) << row.name;
    }
}

TEST(App, ToStringAndType) {
    struct Row {
        int type;
        int id;
        const char* text;
    };
    const Row rows[] = {
        {0, 12, "TCP_SRC12"}, {1, 13, "TCP_SNK13"}, {2, 7, "UDP_SRC7"}, {3, 0, "UDP_SNK0"}};
    for (const Row& row : rows) {
        auto app = make(row.type, row.id);
        EXPECT_EQ(row.text, app->toString());
        EXPECT_EQ(row.type, app->type) << row.text;
    }
}

TEST(App, ReleaseFlowsDestroysTheChainAndIsHarmlessTwice) {
    auto bare = make(2, 1);
    bare->releaseFlows();
    bare->releaseFlows();
    EXPECT_EQ(nullptr, bare->outflow);

    // A chain of three flows: any leak or double destruction shows under the
    // sanitizer build.
    auto app = make(0, 1);
    Flow* first = new Flow(1, app.get(), nullptr);
    Flow* mid = new Flow(2, app.get(), nullptr);
    Flow* last = new Flow(3, app.get(), nullptr);
    // Both directions are linked by hand, and only the head is stored in outflow; the other two
    // flows are reachable from it through next.
    first->next = mid;
    mid->prev = first;
    mid->next = last;
    last->prev = mid;
    app->outflow = first;
    // From here the three pointers dangle: releaseFlows() has destroyed the flows, so the test
    // must neither use nor delete them.
    app->releaseFlows();
    EXPECT_EQ(nullptr, app->outflow);
    // The second call relies on the null head left by the first; a stale head would be destroyed
    // again.
    app->releaseFlows();
    EXPECT_EQ(nullptr, app->outflow);
}

}  // namespace
