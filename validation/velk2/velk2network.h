#pragma once
// A validation scenario built into a velk2 network through the C interface.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hostkit/linkorder.h"
#include "scenario.h"
#include "velk2.h"

namespace validation {

// Fixed-size packets leave a queue at a constant pace; the library needs a
// positive variability, and this is the one its TCP sources give their bursts.
constexpr double serviceCvsq = 0.05;

// The order in which the links of the scenario's hops are created, as every
// host orders them (hostkit/linkorder.h): each hop after the hop feeding it
// on the connections' data and acknowledgement paths, and the sink's turn
// from one to the other in order.
hostkit::LinkOrder linkOrder(const Scenario& scenario);

class Velk2Network {
public:
    // Creates the links in linkOrder (a hop reads its upstream hop's
    // deliveries in the same step only if that hop was created earlier),
    // then one connection per scenario connection over its explicit path.
    // An unlimited transfer gets more than its source could send in the
    // run. Throws std::runtime_error when the library rejects a call.
    Velk2Network(const Scenario& scenario, int seed);
    ~Velk2Network();
    Velk2Network(const Velk2Network&) = delete;
    Velk2Network& operator=(const Velk2Network&) = delete;

    velk2_network* handle() const { return net_; }
    // Library link id of each scenario hop.
    const std::vector<int>& linkIds() const { return linkIds_; }
    // Source app id of each connection; its sink's id is one more.
    const std::vector<int>& sources() const { return sources_; }
    // Payload bytes each connection was given to send.
    const std::vector<std::int64_t>& dataSizes() const { return dataSizes_; }
    // Hops that read their upstream hop a step late (a cycle of paths).
    const std::vector<hostkit::LaggingHop>& lagging() const { return lagging_; }

private:
    int addConnection(const Connection& connection, int srctype, std::int64_t bytes);

    velk2_network* net_;
    std::vector<int> linkIds_;
    std::vector<int> sources_;
    std::vector<std::int64_t> dataSizes_;
    std::vector<hostkit::LaggingHop> lagging_;
};

}  // namespace validation
