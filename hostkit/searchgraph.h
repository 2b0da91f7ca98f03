#pragma once
// The scenario's nodes and links as the least-cost searches (routes, ECMP) read
// them: nodes by position (ascending id), and apart from the rest the hosts
// that hang off one neighbour. Such a node (its one link out and its one link
// in join it to a neighbour that has others) lies inside no least-cost
// route, when every cost is at least 1: a route through it would leave its
// neighbour and reach it again. So the searches run over the other nodes
// only (a fabric's switches), and a host's routes are its switch's, one link
// longer at either end.

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "hostkit/scenario.h"

namespace sim {

class SearchGraph {
public:
    static constexpr int none = -1;  // no such node
    static constexpr std::int64_t unreachable = std::numeric_limits<std::int64_t>::max();

    struct Arc {
        int to;  // core index
        int cost;
    };
    // A node that hangs off one neighbour.
    struct Stub {
        int neighbour = none;  // position; none for a core node
        int out = 0;           // cost of the link to the neighbour
        int in = 0;            // cost of the link from it
    };

    SearchGraph(const std::vector<int>& nodes, const std::vector<LinkEntry>& links);

    std::size_t size() const { return ids_.size(); }
    int id(int position) const { return ids_[position]; }
    int positionOf(int id) const;  // none if the scenario has no such node

    // The nodes searched over ("core"), by index ascending with position.
    std::size_t coreSize() const { return corePositions_.size(); }
    int coreIndex(int position) const { return coreIndex_[position]; }  // none for a stub
    int corePosition(int core) const { return corePositions_[core]; }
    const Stub& stub(int position) const { return stubs_[position]; }
    bool isStub(int position) const { return stubs_[position].neighbour != none; }
    // The links among core nodes, by core index of the source (out, ascending
    // `to`) or of the destination (in).
    const std::vector<Arc>& out(int core) const { return out_[core]; }
    const std::vector<Arc>& in(int core) const { return in_[core]; }

private:
    std::vector<int> ids_;
    std::unordered_map<int, int> positions_;
    std::vector<int> coreIndex_;
    std::vector<int> corePositions_;
    std::vector<Stub> stubs_;
    std::vector<std::vector<Arc>> out_;
    std::vector<std::vector<Arc>> in_;
};

}  // namespace sim
