#pragma once
// A scenario built into a velk2 network through the C interface.

#include <vector>

#include "hostkit/linkorder.h"
#include "hostkit/paths.h"
#include "hostkit/scenario.h"
#include "hostkit/stdoutcapture.h"
#include "velk2.h"

namespace sim {

class Network {
public:
    // Builds every node, link and connection. Links are created in the order
    // of linkOrder (each hop after the hop feeding it), nodes and connections
    // in scenario order; connections along connectionRoutes, the paths the
    // link order follows. A call the library rejects becomes a ScenarioError:
    // the scenario place, then the library's own line; running out of memory
    // (in a building call or the route tables) is a LibraryFailure.
    explicit Network(const Scenario& scenario);
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    velk2_network* handle() const { return net_; }
    // Library ids, by index of the scenario's links and connections; a
    // connection's id is its source's, the sink's is one more.
    const std::vector<int>& linkIds() const { return linkIds_; }
    const std::vector<int>& connectionIds() const { return connectionIds_; }
    // By connection: the longest a byte can take from its source to its sink,
    // in seconds: over every link of its data path the time its full buffer
    // takes to drain (a byte waits behind at most that much, first in first
    // out) and the delay, and a step per hop and one more for the hand-overs.
    const std::vector<double>& drainTimes() const { return drainTimes_; }
    // By connection: its completion time alone on its path (idealfct.h), and
    // the links of its data path.
    const std::vector<double>& idealFcts() const { return idealFcts_; }
    const std::vector<int>& hops() const { return hops_; }
    // Hops that read the link feeding them a step late: their paths form a cycle.
    const std::vector<LaggingHop>& laggingHops() const { return laggingHops_; }

private:
    int addConnection(capture::StdoutCapture& capture, const ConnectionEntry& connection,
                      const ConnectionRoute& route) const;
    void measurePaths(const Scenario& scenario, const std::vector<ConnectionRoute>& routes);

    velk2_network* net_;
    std::vector<int> linkIds_;
    std::vector<int> connectionIds_;
    std::vector<double> drainTimes_;
    std::vector<double> idealFcts_;
    std::vector<int> hops_;
    std::vector<LaggingHop> laggingHops_;
};

}  // namespace sim
