// Routes given as node-id arrays, on the C++ network.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exceptions.h"
#include "link/link.h"
#include "network/network.h"

namespace {

// Nodes 1, 2, 3, 4; links 1->2, 3->2, 2->4, 4->3.
class ExplicitPath : public testing::Test {
protected:
    // Declared before path and the constructor body, which fills it. Each test gets a fresh
    // fixture, so ids and links are the same every time.
    Network net;
    std::vector<Link*> path{nullptr};  // stale content must go

    ExplicitPath() {
        for (int id = 1; id <= 4; ++id) net.addNode(id);
        // The order matters: links are numbered from 1 as they are added, so 1->2 is link 1, 3->2
        // is link 2, 2->4 is link 3 and 4->3 is link 4. The expected path below relies on these
        // numbers.
        for (auto [src, dst] : {std::pair{1, 2}, {3, 2}, {2, 4}, {4, 3}})
            net.addLink(src, dst, 1e6, 1, 100000, 0.04, 1);
    }
};

TEST_F(ExplicitPath, NamesTheLinksBetweenConsecutiveNodes) {
    const int ids[] = {1, 2, 4, 3};
    net.explicitPath(ids, 4, path);
    EXPECT_EQ(path, (std::vector<Link*>{net.getLink(1), net.getLink(3), net.getLink(4)}));
}

TEST_F(ExplicitPath, TheFirstFailingCheckIsReported) {
    struct Row {
        const char* name;
        std::vector<int> ids;
        int len;  // entries the call is told about
        bool null;
        const char* message;
    };
    // Most rows break one rule or two at once, which pins the order of the checks: length, then
    // null array, then nodes from left to right, then links. {1, 3, 9} lacks link 1->3 as well,
    // yet node 9 is what gets reported.
    const Row rows[] = {
        {"empty, array not read", {}, 0, true, "len < 2"},
        {"one entry, array not read", {}, 1, true, "len < 2"},
        {"negative length", {1, 2}, -1, false, "len < 2"},
        {"null array", {}, 2, true, "path is null"},
        {"a node repeated, though present", {1, 2, 1}, 3, false, "path error: node 1 repeated"},
        {"an absent node", {1, 9, 3}, 3, false, "node 9 not present"},
        {"nodes before links: absent node after a missing link", {1, 3, 9}, 3, false,
         "node 9 not present"},
        {"a repetition after an absent node", {1, 9, 1}, 3, false, "node 9 not present"},
        {"a link in the other direction only", {1, 2, 3}, 3, false,
         "path error: link 2->3 not present"},
        {"only the first len entries count", {1, 2, 1}, 2, false, "no failure"},
    };
    for (const Row& row : rows) {
        // Stays as it is when the call does not throw, as in the last row, where len 2 leaves only
        // the existing hop 1->2.
        std::string message = "no failure";
        try {
            net.explicitPath(row.null ? nullptr : row.ids.data(), row.len, path);
        } catch (const VelkApiException& e) {
            message = e.msg;
        }
        EXPECT_EQ(message, row.message) << row.name;
    }
}

}  // namespace

namespace {

// A line of 40 nodes linked one way: paths longer than a few hops, checked
// and followed as short ones are.
TEST(ExplicitLongPath, FollowsAndChecksEveryNode) {
    constexpr int NODES = 40;
    Network net;
    for (int id = 1; id <= NODES; ++id) net.addNode(id);
    // Link n runs from node n to n + 1, so hop i of the path, counted from 0, must be link i + 1.
    for (int id = 1; id < NODES; ++id) net.addLink(id, id + 1, 1e6, 1, 100000, 0.04, 1);
    std::vector<int> ids;
    for (int id = 1; id <= NODES; ++id) ids.push_back(id);
    std::vector<Link*> path;
    net.explicitPath(ids.data(), NODES, path);
    // Fatal on a mismatch, because the loop below indexes path up to 38.
    ASSERT_EQ(path.size(), static_cast<std::size_t>(NODES - 1));
    for (int i = 0; i + 1 < NODES; ++i) EXPECT_EQ(path[i], net.getLink(i + 1)) << "hop " << i;

    auto failure = [&](std::vector<int> given) {
        try {
            net.explicitPath(given.data(), static_cast<int>(given.size()), path);
        } catch (const VelkApiException& e) {
            return e.msg;
        }
        return std::string("no failure");
    };
    std::vector<int> repeated = ids;
    // Index 30 held node 31; node 3 already stands at index 2. There is no link 30->3 either, but
    // the repetition is reported first.
    repeated[30] = 3;
    EXPECT_EQ(failure(repeated), "path error: node 3 repeated");
    std::vector<int> backwards = ids;
    // The ids there become 35, 37, 36, 38: all present and distinct, so only the link check can
    // fail, first at 35->37.
    std::swap(backwards[35], backwards[36]);
    EXPECT_EQ(failure(backwards), "path error: link 35->37 not present");
}

}  // namespace
