// The order of link creation seen through a run: with every hop created
// after the hop feeding it, a round trip takes the links' delays and no step
// more than the one a round trip cannot avoid (hostkit/tests has the order itself).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostkit/network.h"
#include "hostkit/scenario.h"
#include "run.h"

namespace {

// The step after which each connection's first packet is acknowledged.
class AckSteps : public sim::SampleObserver {
public:
    explicit AckSteps(std::size_t connections) : steps(connections, 0) {}
    void sample(const sim::Sample& sample) override {
        for (std::size_t i = 0; i < sample.connections.size(); ++i)
            if (steps[i] == 0 && sample.connections[i].acked >= sim::packetBytes) steps[i] = sample.step;
    }
    std::vector<long> steps;
};

// One packet per connection, at 0 s, over links far faster than a packet.
// The time step is 0.03 s. A packet and its acknowledgement cross the links'
// delays, 2D in all, and the acknowledgement reaches the source within the
// step that holds the instant 2D (the links serve the packet in a few
// microseconds): floor(2D / 0.03) + 1, and not a step more where the round
// trip turns. A hop that read the link before it a step late would add a
// step each where that link is busy.
TEST(LinkOrder, RoundTripOfOnePacketIsTheDelays) {
    struct Row {
        const char* why;
        const char* scenario;
        std::vector<long> steps;  // per connection
    };
    const Row rows[] = {
        {"dumbbell: 2D = 2 (30 + 30 + 30) ms = 0.18 s, 6 steps; its generator lists each "
         "duplex pair together, which made the acknowledgements lag at two hops (10 steps)",
         R"({"duration": 1, "dumbbell": {"pairs": 3,
             "access": {"rate": "10Gbps", "delay": "30ms", "buffer": "1MB"},
             "bottleneck": {"rate": "10Gbps", "delay": "30ms", "buffer": "1MB"},
             "connection": {"kind": "tcp", "start": 0, "bytes": 1000}}})",
         {7, 7, 7}},
        {"parking lot: the long path 2D = 0.42 s (14 steps), the cross paths 0.20, 0.22 and "
         "0.24 s; links listed in no path order",
         R"({"duration": 1, "nodes": [1, 2, 3, 4, 10, 40, 101, 201, 102, 202, 103, 203],
             "links": [
               {"from": 40, "to": 4, "rate": "10Gbps", "delay": "30ms", "buffer": "1MB", "bidirectional": true},
               {"from": 203, "to": 4, "rate": "10Gbps", "delay": "30ms", "buffer": "1MB", "bidirectional": true},
               {"from": 4, "to": 3, "rate": "10Gbps", "delay": "60ms", "buffer": "1MB", "bidirectional": true},
               {"from": 3, "to": 2, "rate": "10Gbps", "delay": "50ms", "buffer": "1MB", "bidirectional": true},
               {"from": 2, "to": 1, "rate": "10Gbps", "delay": "40ms", "buffer": "1MB", "bidirectional": true},
               {"from": 1, "to": 10, "rate": "10Gbps", "delay": "30ms", "buffer": "1MB", "bidirectional": true},
               {"from": 101, "to": 1, "rate": "10Gbps", "delay": "30ms", "buffer": "1MB", "bidirectional": true},
               {"from": 2, "to": 201, "rate": "10Gbps", "delay": "30ms", "buffer": "1MB", "bidirectional": true},
               {"from": 102, "to": 2, "rate": "10Gbps", "delay": "30ms", "buffer": "1MB", "bidirectional": true},
               {"from": 3, "to": 202, "rate": "10Gbps", "delay": "30ms", "buffer": "1MB", "bidirectional": true},
               {"from": 103, "to": 3, "rate": "10Gbps", "delay": "30ms", "buffer": "1MB", "bidirectional": true}
             ],
             "connections": [
               {"kind": "tcp", "from": 10, "to": 40, "start": 0, "bytes": 1000},
               {"kind": "tcp", "from": 101, "to": 201, "start": 0, "bytes": 1000},
               {"kind": "tcp", "from": 102, "to": 202, "start": 0, "bytes": 1000},
               {"kind": "tcp", "from": 103, "to": 203, "start": 0, "bytes": 1000},
               {"kind": "tcp", "from": 203, "to": 10, "start": 0, "bytes": 1000}
             ]})",
         {15, 7, 8, 9, 15}},
    };
    for (const Row& row : rows) {
        sim::Scenario scenario = sim::parseScenario(row.scenario);
        sim::Network network(scenario);
        EXPECT_TRUE(network.laggingHops().empty()) << row.why;
        AckSteps acks(scenario.connections.size());
        sim::RunSettings settings;
        settings.duration = scenario.duration;
        sim::run(scenario, network, settings, {&acks});
        EXPECT_EQ(acks.steps, row.steps) << row.why;
    }
}

}  // namespace
