// Which flows a link's step visits: when a flow may rest, what wakes it, when
// an idle application is looked in on again and when the link sleeps; and
// the per-step arrays a loan hands a link.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "link/flowactivity.h"
#include "link/scriptedapp.h"
#include "support/linkprobe.h"

namespace {

using State = FlowActivity::State;

// Flows of no link: two middle hops (flows 0 and 1) and a chain's head
// (flow 2) whose application the link steps.
class Activity : public testing::Test {
protected:
    Flow upstream{FlowPosition::First, nullptr, nullptr};
    std::vector<std::unique_ptr<Flow>> owned;
    std::vector<Flow*> flows;
    FlowActivity activity{flows};

    Activity() {
        for (int i = 0; i < 3; ++i) {
            owned.push_back(std::make_unique<Flow>(FlowPosition::Middle, nullptr, nullptr));
            flows.push_back(owned.back().get());
        }
        flows[0]->prev = flows[1]->prev = &upstream;
        activity.sync();
    }
    Flow& flow(int i) { return *flows[i]; }
};

TEST_F(Activity, AnEmptyHopRestsUntilItsUpstreamHopWakesIt) {
    ASSERT_TRUE(activity.visits(0, 1.0));
    activity.rest(0);
    EXPECT_TRUE(activity.quiet(0));
    EXPECT_FALSE(activity.visits(0, 1.0));
    EXPECT_FALSE(activity.visits(0, 1.0)) << "passed by again without a wake";
    EXPECT_FALSE(activity.quiet(1)) << "resting one flow leaves the others busy";
    activity.wake(0);
    EXPECT_TRUE(activity.visits(0, 1.0));
    EXPECT_FALSE(activity.quiet(0));
    EXPECT_EQ(activity.stateOf(0), State::Busy);
}

// Anything left in the flow keeps it busy: a step would still move it.
TEST_F(Activity, AHopWithAnythingInItStaysBusy) {
    struct Row {
        const char* name;
        void (*fill)(Flow&);
    };
    const Row rows[] = {
        {"queued", [](Flow& f) { f.queue.push_back(chunk(0, 10, 0, 1)); }},
        {"sent", [](Flow& f) { f.sent.push_back(chunk(0, 10, 0, 1)); }},
        {"propagating", [](Flow& f) { f.transit.push_back(chunk(0, 10, 0, 1)); }},
        {"a prefix drop pending", [](Flow& f) { f.droppfx = true; }},
    };
    for (const Row& r : rows) {
        Flow& f = flow(0);
        f.queue.clear();
        f.sent.clear();
        f.transit.clear();
        f.droppfx = false;
        r.fill(f);
        activity.rest(0);
        EXPECT_FALSE(activity.quiet(0)) << r.name;
    }
}

// A chain's head rests only while its application idles; an idle one is
// looked in on again when its time comes or something is delivered to it.
TEST_F(Activity, AnIdleApplicationIsLookedInOnAtItsTimeOrForInput) {
    activity.rest(2);
    EXPECT_FALSE(activity.quiet(2)) << "its busy application may emit next step";
    ChunkList input;
    activity.idleApp(2, 5.0, &input);
    EXPECT_TRUE(activity.appIdle(2));
    activity.rest(2);
    EXPECT_EQ(activity.stateOf(2), State::QuietAppIdle);
    EXPECT_FALSE(activity.visits(2, 4.9));
    input.push_back(chunk(0, 10, 4.8, 4.9));
    EXPECT_TRUE(activity.visits(2, 4.9)) << "something was delivered to it";
    EXPECT_EQ(activity.stateOf(2), State::Busy);

    input.clear();
    activity.idleApp(2, 5.0, &input);
    activity.rest(2);
    EXPECT_FALSE(activity.visits(2, 4.9));
    EXPECT_TRUE(activity.visits(2, 5.0)) << "its time came";
    EXPECT_EQ(activity.stateOf(2), State::Busy);
}

// A flow that rests after delivering keeps that list for one step; the next
// delivery empties it, as its visit would have.
TEST_F(Activity, ARestedHopsLastDeliveryGoesAtTheNextDelivery) {
    flow(0).delivered.push_back(chunk(0, 10, 0, 1));
    activity.rest(0, true);
    ASSERT_TRUE(activity.quiet(0));
    activity.sleepIfResting();
    EXPECT_FALSE(activity.sleepsThrough()) << "a list is still to empty";
    activity.clearRestedDeliveries();
    EXPECT_TRUE(flow(0).delivered.empty());
}

// The link sleeps once every flow rests and no application looks for input
// by itself; any wake rouses it, and a change of its flows too.
TEST_F(Activity, TheLinkSleepsWhenEveryFlowRestsUntilAWake) {
    for (int i = 0; i < 2; ++i) activity.rest(i);
    activity.sleepIfResting();
    EXPECT_FALSE(activity.sleepsThrough()) << "the head's application is busy";
    ChunkList input;
    activity.idleApp(2, 5.0, &input);
    activity.rest(2);
    activity.sleepIfResting();
    EXPECT_FALSE(activity.sleepsThrough()) << "an idle application looks for input itself";

    std::vector<Flow*> middles(flows.begin(), flows.begin() + 2);
    FlowActivity two{middles};
    two.sync();
    two.rest(0);
    two.rest(1);
    two.sleepIfResting();
    EXPECT_TRUE(two.sleepsThrough());
    EXPECT_TRUE(two.passesStep());
    two.wake(1);
    EXPECT_FALSE(two.sleepsThrough());
    EXPECT_FALSE(two.passesStep()) << "the woken step runs";
    EXPECT_TRUE(two.visits(1, 1.0));
    EXPECT_FALSE(two.visits(0, 1.0));
    two.rest(1);
    two.sleepIfResting();
    two.flowsChanged();
    EXPECT_FALSE(two.sleepsThrough());
}

// An idle application lets its link sleep only with no time set and when
// the deliveries to it rouse the link: the link no longer looks for them.
TEST_F(Activity, AnIdleApplicationRousingItsLinkLetsTheLinkSleep) {
    Node host{1};
    ScriptedApp app{&host};
    Flow lasthop{FlowPosition::Last, nullptr, nullptr};
    app.inflow = &lasthop;
    flow(2).app = &app;
    Link link(&host, &host, 1e6, 1, 10000, 0.03, 1), other(&host, &host, 1e6, 1, 10000, 0.03, 1);
    flow(2).link = &link;
    struct Row {
        const char* name;
        double until;
        Link* readerlink;
        bool sleeps;
    };
    const double NEVER = std::numeric_limits<double>::infinity();
    const Row rows[] = {
        {"a time set", 5.0, &link, false},
        {"its deliveries rouse no link", NEVER, nullptr, false},
        {"they rouse another link", NEVER, &other, false},
        {"roused, no time set", NEVER, &link, true},
    };
    for (const Row& r : rows) {
        lasthop.readerlink = r.readerlink;
        activity.flowsChanged();
        activity.sync();
        activity.rest(0);
        activity.rest(1);
        activity.idleApp(2, r.until, &lasthop.delivered);
        activity.rest(2);
        activity.sleepIfResting();
        EXPECT_EQ(activity.sleepsThrough(), r.sleeps) << r.name;
    }
    ASSERT_TRUE(activity.passesStep());
    activity.rouse();
    EXPECT_FALSE(activity.passesStep()) << "a delivery rouses the link";
    EXPECT_FALSE(activity.visits(2, 1.0)) << "nothing was delivered yet";
    lasthop.delivered.push_back(chunk(0, 10, 0.9, 1.0));
    EXPECT_TRUE(activity.visits(2, 1.0));
    EXPECT_EQ(activity.stateOf(2), State::Busy) << "its application is stepped again";
    flow(2).app = nullptr;
    flow(2).link = nullptr;
}

// A flow that takes the place of one that left (a failed connection tears
// its flows down) starts busy, numbered for the wakes it will get.
TEST_F(Activity, FlowsThatChangeStartBusyAndNumberedAgain) {
    for (int i = 0; i < 2; ++i) activity.rest(i);
    Flow joined(FlowPosition::Middle, nullptr, nullptr);
    joined.prev = &upstream;
    flows[1] = &joined;
    activity.flowsChanged();
    activity.sync();
    EXPECT_EQ(joined.slot, 1u);
    EXPECT_TRUE(activity.visits(1, 1.0));
    EXPECT_TRUE(activity.visits(0, 1.0)) << "every flow counts as busy again";
}

// Quiet flows share the gap queue; when some of it is left they take it and
// are visited again, an idle application staying idle.
TEST_F(Activity, QuietFlowsRousedByTheGapKeepTheirApplicationIdle) {
    ChunkList input;
    activity.rest(0);
    activity.idleApp(2, 5.0, &input);
    activity.rest(2);
    std::vector<std::size_t> given;
    EXPECT_TRUE(activity.forEachBusy([](std::size_t) {})) << "some were passed by";
    activity.rouseQuiet([&](std::size_t i) { given.push_back(i); });
    EXPECT_EQ(given, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(activity.stateOf(0), State::Busy);
    EXPECT_EQ(activity.stateOf(2), State::AppIdle);
    EXPECT_FALSE(activity.forEachBusy([](std::size_t) {}));
}

TEST_F(Activity, ThePlainWalkPassesNothingBy) {
    activity.walkPlainly(true);
    ChunkList input;
    activity.idleApp(2, 5.0, &input);
    for (int i = 0; i < 3; ++i) activity.rest(i);
    std::vector<std::size_t> visited;
    EXPECT_FALSE(activity.forEachBusy([&](std::size_t i) { visited.push_back(i); }));
    EXPECT_EQ(visited, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(activity.stateOf(2), State::Busy);
    activity.sleepIfResting();
    EXPECT_FALSE(activity.sleepsThrough());
}

// Two links step alternately in one set of arrays lent to each in turn, as
// the network lends them; twins step in their own. The lent set carries the
// other link's marks from its step: results must not see them.
TEST(LinkLoan, ALentSetStepsAsTheLinksOwnAndGoesBack) {
    const LinkParams small{30000, 1, 3000, 0.03};  // fills and drops
    OneLink a(3, small), b(1, small), twinA(3, small), twinB(1, small);
    for (OneLink* net : {&a, &b, &twinA, &twinB})
        for (std::size_t i = 0; i < net->apps.size(); ++i)
            net->app(static_cast<int>(i)).emit = [i](double t, double dt, ChunkList& out) {
                out.push_back(chunk(0, 600 + 300 * static_cast<int>(i), t, t + dt));
            };
    LinkScratch lent;
    const LinkScratch* ownA = LinkProbe::arrays(*a.link);
    constexpr double DT = 0.05;
    for (int s = 0; s < 40; ++s) {
        const double t = s * DT;
        for (auto [net, twin] : {std::pair{&a, &twinA}, std::pair{&b, &twinB}}) {
            net->link->rnddrawn = net->link->flowrnddrawn = false;
            twin->link->rnddrawn = twin->link->flowrnddrawn = false;
            srand48(s);
            {
                Link::Loan loan(*net->link, lent);
                EXPECT_EQ(LinkProbe::arrays(*net->link), &lent);
                net->link->update(t, DT);
            }
            srand48(s);
            twin->link->update(t, DT);
            ASSERT_EQ(net->link->arrivedsize, twin->link->arrivedsize) << "step " << s;
            ASSERT_EQ(net->link->droppedsize, twin->link->droppedsize) << "step " << s;
            ASSERT_EQ(net->link->inbuffsize, twin->link->inbuffsize) << "step " << s;
            ASSERT_EQ(totalSize(net->flow(0).delivered), totalSize(twin->flow(0).delivered));
        }
        EXPECT_EQ(LinkProbe::arrays(*a.link), ownA) << "given back";
    }
    EXPECT_GT(a.link->droppedsize, 0) << "the link was loaded";
}

}  // namespace
