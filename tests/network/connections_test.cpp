// Connection set-up on the C++ network: flow chains, registration, and what
// a failed call leaves behind (nothing).

#include <gtest/gtest.h>

#include <vector>

#include "core/exceptions.h"
#include "apps/app.h"
#include "link/flow.h"
#include "link/link.h"
#include "network/network.h"
#include "network/node.h"

namespace {

// Nodes 1..4; links i->i+1 and back, plus 3->1; default routes set.
class Chains : public testing::Test {
protected:
    Network net;

    // Nodes come before the links that join them, and the routes come last because the tables are
    // filled only when computed. Link ids count up from 1 in the order of these calls, and the
    // tests below depend on those numbers.
    Chains() {
        for (int n = 1; n <= 4; ++n) net.addNode(n);
        for (int n = 1; n < 4; ++n) {
            net.addLink(n, n + 1, 1e6, 1, 100000, 0.04, 1);  // ids 1, 3, 5
            net.addLink(n + 1, n, 1e6, 1, 100000, 0.04, 1);  // ids 2, 4, 6
        }
        net.addLink(3, 1, 1e6, 1, 100000, 0.04, 1);  // id 7
        net.setDefaultRoutes();
    }

    // Follows the next pointers from the app's outflow, so the list is in path order. The expected
    // values show the scheme: 1 for the first hop, 2 for one in between, 3 for the last, and 0 for
    // a hop that is first and last at once.
    std::vector<int> chainTypes(const App* app) {
        std::vector<int> types;
        for (const Flow* f = app->outflow; f != nullptr; f = f->next) types.push_back(f->type);
        return types;
    }

    // A chain has one flow on each link it crosses, so a flow left over from a failed call raises
    // this sum.
    size_t flowsOnLinks() {
        size_t n = 0;
        for (auto& [id, link] : net.links) n += link->flows.size();
        return n;
    }
};

TEST_F(Chains, UdpChainAlongTheDefaultRoute) {
    int id = net.addUdp(1, 4, 1e5, 0, 10000);
    App* src = net.getApp(id);
    App* snk = net.getApp(id + 1);
    EXPECT_EQ(chainTypes(src), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(snk->outflow, nullptr);
    ASSERT_EQ(net.stepapps.size(), 1u);
    EXPECT_EQ(net.stepapps[0], snk);
    // Inputs: the source's out list, then each predecessor's delivered list.
    Flow* f = src->outflow;
    EXPECT_EQ(f->input, &src->out);
    EXPECT_EQ(f->next->input, &f->delivered);
    EXPECT_EQ(f->next->next->input, &f->next->delivered);
    EXPECT_EQ(snk->inflow, f->next->next);
    EXPECT_EQ(f->link, net.getLink(1));
    EXPECT_EQ(f->next->next->link, net.getLink(5));
    EXPECT_EQ(net.getLink(1)->flows, (std::vector<Flow*>{f}));
}

TEST_F(Chains, OneLinkChainHasOneFlowOfTypeZero) {
    int id = net.addUdp(1, 2, 1e5, 0, 10000);
    EXPECT_EQ(chainTypes(net.getApp(id)), (std::vector<int>{0}));
}

TEST_F(Chains, TcpHasTwoChainsAndNoStepApps) {
    const int fpath[] = {1, 2, 3};
    // 3->1 is link 7, so the acknowledgements need a single hop, while the data crosses links 1
    // and 3.
    const int rpath[] = {3, 1};
    int id = net.addTcpWithRoute(0, fpath, 3, rpath, 2, 0, 10000);
    App* src = net.getApp(id);
    App* snk = net.getApp(id + 1);
    EXPECT_EQ(chainTypes(src), (std::vector<int>{1, 3}));
    EXPECT_EQ(chainTypes(snk), (std::vector<int>{0}));
    EXPECT_EQ(snk->outflow->link, net.getLink(7));
    // The chains are tied crosswise: the last flow of one app's outgoing chain is the other app's
    // inflow.
    EXPECT_EQ(src->inflow, snk->outflow);
    EXPECT_EQ(snk->inflow, src->outflow->next);
    EXPECT_TRUE(net.stepapps.empty());
}

TEST_F(Chains, FailedCallsLeaveNothingBehind) {
    net.addUdp(1, 4, 1e5, 0, 10000);
    const size_t flows = flowsOnLinks();
    // 1->2 exists but 2->4 does not, so this route breaks at its second hop, after a valid first
    // one.
    const int nolink[] = {1, 2, 4};
    const int back[] = {4, 3, 2, 1};
    const int broken[] = {4, 2, 1};
    EXPECT_THROW(net.addUdpWithRoute(nolink, 3, 1e5, 0, 1000), VelkApiException);
    // The data chain is built before the acknowledgement route fails.
    const int fwd[] = {1, 2, 3, 4};
    EXPECT_THROW(net.addTcpWithRoute(1, fwd, 4, broken, 3, 0, 1000), VelkApiException);
    EXPECT_THROW(net.addTcp(7, 1, 4, 0, 1000), VelkApiException);
    EXPECT_EQ(flowsOnLinks(), flows);
    EXPECT_EQ(net.apps.size(), 2u);
    EXPECT_EQ(net.appcount, 2);
    EXPECT_EQ(net.stepapps.size(), 1u);
    // The UDP pair holds ids 1 and 2; getting 3 here shows that the failed calls used up no id.
    EXPECT_EQ(net.addTcpWithRoute(1, fwd, 4, back, 4, 0, 1000), 3);
}

TEST(ChainRoutes, FailingReverseLookupLeavesNoFlow) {
    Network net;
    net.addNode(1);
    net.addNode(2);
    net.addLink(1, 2, 1e6, 1, 100000, 0.04, 1);
    net.setDefaultRoutes();
    try {
        net.addTcp(0, 1, 2, 0, 1000);
        FAIL() << "no route back from 2 to 1";
    } catch (const VelkApiException& e) {
        EXPECT_EQ(e.msg, "no path to dest 1");
    }
    EXPECT_TRUE(net.getLink(1)->flows.empty());
    EXPECT_TRUE(net.apps.empty());
    EXPECT_EQ(net.appcount, 0);
}

}  // namespace
