// A network's store of flow records: places are reused, flows destroyed
// newest first leave it as it was, and a flow from the heap goes back there.

#include "link/flowstore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "link/flow.h"
#include "link/link.h"
#include "network/node.h"

namespace {

class FlowStoreTest : public testing::Test {
protected:
    Node a{1}, b{2};
    Link link{&a, &b, 1e6, 1, 100000, 0.03, 1};
    FlowStore store;

    FlowStoreTest() { link.flowstore = &store; }

    std::vector<Flow*> make(int n) {
        std::vector<Flow*> made;
        for (int i = 0; i < n; ++i) made.push_back(store.make(FlowPosition::Only, nullptr, &link));
        return made;
    }
};

TEST_F(FlowStoreTest, FlowsDestroyedNewestFirstGiveEveryBlockBack) {
    const std::vector<Flow*> kept = make(5);  // blocks of 4 and 8
    const std::size_t before = store.blockCount();
    std::vector<Flow*> rolledBack = make(40);
    EXPECT_GT(store.blockCount(), before);
    for (Flow* f : rolledBack) EXPECT_EQ(f->link, &link);
    // Destroyed in the order they were made, except for the last two: a
    // connection's flows on one link are torn down in either order.
    std::swap(rolledBack[38], rolledBack[39]);
    for (auto f = rolledBack.rbegin(); f != rolledBack.rend(); ++f) store.destroy(*f);
    EXPECT_EQ(store.blockCount(), before);
    // The next flow takes the first free place after the kept ones.
    Flow* again = store.make(FlowPosition::Only, nullptr, &link);
    EXPECT_EQ(again, rolledBack[0]);
    store.destroy(again);
    for (Flow* f : kept) store.destroy(f);
    EXPECT_EQ(store.blockCount(), 0u);
}

// Past 2 MB a block is whole 2 MB pages (the kernel may back them with huge
// pages) and still goes back whole; under ASan a mismatched free shows here.
TEST_F(FlowStoreTest, LargeBlocksStartOnAPageAndGoBackWhole) {
    constexpr std::uintptr_t PAGE = std::uintptr_t{2} << 20;
    std::vector<Flow*> flows = make(60000);
    std::size_t pageStarts = 0;
    for (std::size_t i = 1; i < flows.size(); ++i) {
        flows[i]->rnd = static_cast<double>(i);  // every place is a usable record
        const bool blockStart = flows[i] != flows[i - 1] + 1;
        if (blockStart && reinterpret_cast<std::uintptr_t>(flows[i]) % PAGE == 0) ++pageStarts;
    }
    EXPECT_GE(pageStarts, 1u);
    for (auto f = flows.rbegin(); f != flows.rend(); ++f) store.destroy(*f);
    EXPECT_EQ(store.blockCount(), 0u);
}

TEST_F(FlowStoreTest, APlaceFreedInTheMiddleIsTakenNext) {
    std::vector<Flow*> flows = make(6);
    store.destroy(flows[1]);
    store.destroy(flows[3]);
    EXPECT_EQ(store.make(FlowPosition::Only, nullptr, &link), flows[3]);
    EXPECT_EQ(store.make(FlowPosition::Only, nullptr, &link), flows[1]);
    for (Flow* f : flows) store.destroy(f);
    EXPECT_EQ(store.blockCount(), 0u);
}

TEST_F(FlowStoreTest, FlowsFromTheHeapAreDeletedAndLeaveTheStoreAlone) {
    std::vector<Flow*> flows = make(3);
    const std::size_t blocks = store.blockCount();
    store.destroy(new Flow(FlowPosition::First, nullptr, &link));  // the leak check sees a miss
    Flow::destroy(new Flow(FlowPosition::First, nullptr, nullptr));
    EXPECT_EQ(store.blockCount(), blocks);
    for (Flow* f : flows) Flow::destroy(f);  // through the flow's own link
    EXPECT_EQ(store.blockCount(), 0u);
}

}  // namespace
