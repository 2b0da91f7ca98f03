// The network object, its links and nodes, reached as C++ classes.

#include <gtest/gtest.h>

#include "core/exceptions.h"
#include "link/link.h"
#include "network/network.h"
#include "network/node.h"
#include "velk2.h"

namespace {

// The link prints the ids the network names it with when it adds it.
TEST(Link, TextFormIsSourceArrowDestination) {
    struct Row {
        int src, dst;
        const char* text;
    };
    // Each row gets a network of its own, so an id used in one row cannot clash with the next.
    // Both ends must be added before the link that names them.
    for (Row r : {Row{3, 7, "3->7"}, Row{-1, 2, "-1->2"}, Row{0, -20, "0->-20"}}) {
        Network net;
        net.addNode(r.src);
        net.addNode(r.dst);
        EXPECT_EQ(net.getLink(net.addLink(r.src, r.dst, 1e6, 1, 1000, 0.04, 1))->toString(), r.text);
    }
}

TEST(Link, ConstructorStoresArgumentsAndZeroesCounters) {
    Node a(1), b(2);
    Link link(&a, &b, 125000, 0.5, 64000, 0.035, 3);
    EXPECT_EQ(link.srvrate, 125000);
    EXPECT_EQ(link.srvcvsq, 0.5);
    EXPECT_EQ(link.buffersize, 64000.0);
    EXPECT_EQ(link.propdelay, 0.035);
    EXPECT_EQ(link.linkcost, 3);
    EXPECT_EQ(link.getInbuffsize(), 0);
    EXPECT_EQ(link.getArrivedsize(), 0);
    EXPECT_EQ(link.getDroppedsize(), 0);
    // The flags are joined with ||, so a single one left set fails the check.
    EXPECT_FALSE(link.droppfx || link.rnddrawn || link.flowrnddrawn);
}

TEST(Network, InbuffsizeIsTruncatedTowardZeroByTheInterface) {
    velk2_network* handle = create_network();
    auto* net = static_cast<Network*>(handle);
    net->addNode(1);
    net->addNode(2);
    int id = net->addLink(1, 2, 1e6, 1, 10000, 0.04, 1);
    // Writing the field directly gives a fractional value without running a step. The int result
    // must be 1499, where rounding would give 1500; arrivedsize comes back as a double with its
    // fraction kept.
    net->getLink(id)->inbuffsize = 1499.9;
    EXPECT_EQ(get_inbuffsize(handle, id), 1499);
    net->getLink(id)->arrivedsize = 1499.9;
    EXPECT_EQ(get_arrivedsize(handle, id), 1499.9);
    delete_network(handle);
}

TEST(Network, AddLinkRegistersInMapsListAndNodes) {
    Network net;
    net.addNode(1);
    net.addNode(2);
    int a = net.addLink(1, 2, 1e6, 1, 10000, 0.04, 1);
    int b = net.addLink(2, 1, 1e6, 1, 10000, 0.05, 1);
    // The lookups below use the literal ids 1 and 2, so a wrong id ends the test here.
    ASSERT_EQ(a, 1);
    ASSERT_EQ(b, 2);
    Node* n1 = net.getNode(1);
    Node* n2 = net.getNode(2);
    EXPECT_EQ(n1->getLinkTo(n2), net.getLink(1));
    // inlinks is keyed by the node at the sending end.
    EXPECT_EQ(n2->inlinks.at(n1), net.getLink(1));
    EXPECT_EQ(n2->getLinkTo(n1), net.getLink(2));
    ASSERT_EQ(net.linklist.size(), 2u);
    EXPECT_EQ(net.linklist[0]->id, 1);
    EXPECT_EQ(net.linklist[1]->id, 2);
    // The step is the smallest delay so far: 0.04 from the first link, not raised by the second's
    // 0.05.
    EXPECT_EQ(net.timestep, 0.04);
    EXPECT_EQ(net.nodecount, 2);
    EXPECT_EQ(net.linkcount, 2);
}

TEST(Network, FailedAddLinkChangesNothing) {
    Network net;
    net.addNode(1);
    net.addNode(2);
    // The buffer size of 0 is what gets refused. The 0.03 delay would lower the step from its
    // initial 0.05, so the timestep check below catches a step changed before the refusal.
    EXPECT_THROW(net.addLink(1, 2, 1e6, 1, 0, 0.03, 1), VelkApiException);
    EXPECT_TRUE(net.links.empty());
    EXPECT_TRUE(net.linklist.empty());
    EXPECT_TRUE(net.getNode(1)->outlinks.empty());
    EXPECT_TRUE(net.getNode(2)->inlinks.empty());
    EXPECT_EQ(net.timestep, 0.05);
    EXPECT_EQ(net.linkcount, 0);
}

}  // namespace
