// The network of one scenario under construction, through the C interface.
// Each library call is timed on its own, so the build figures hold the
// library's work and not the bookkeeping done here between calls.
#ifndef SCALE_BUILDER_H
#define SCALE_BUILDER_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "velk2.h"

namespace scale {

// A library call refused what the scenario asked for.
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The process grew past the memory bound; the scenario stops where it is.
class MemoryBound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// More than a connection can send in any run here: the largest whole number
// of packets an int holds.
constexpr int UNLIMITED = 2147483000;

// A TCP connection as built: its source's app id (the sink's is the next)
// and the hops of its data and acknowledgement paths.
struct Connection {
    int source;
    int dataHops;
    int ackHops;
};

struct BuildTimes {
    double links = 0;        // seconds in add_node and add_link
    double connections = 0;  // seconds in add_tcp_with_route
    double routes = 0;       // seconds in set_default_routes
};

class Builder {
public:
    Builder(velk2_network* network, double memoryBoundBytes);

    void node(int id);
    void link(int from, int to, double rate, int buffer, double delay, int cost = 1);
    // A TCP NewReno connection with unlimited data over explicit paths.
    void tcp(const std::vector<int>& fpath, const std::vector<int>& rpath, double start);
    void routes();
    // True when add_tcp finds default routes both ways between the two nodes.
    bool routed(int from, int to);
    // Stops the scenario when the process holds more than the bound.
    void checkMemory(const std::string& where) const;

    int linkCount() const { return links; }
    int nodeCount() const { return nodes; }
    const std::vector<Connection>& connections() const { return built; }
    // Flows summed over the links they cross, both directions of every connection.
    std::int64_t flowHops() const { return hops; }
    const BuildTimes& times() const { return spent; }
    velk2_network* network() const { return net; }

private:
    velk2_network* net;
    double memoryBound;
    int nodes = 0;
    int links = 0;
    std::vector<Connection> built;
    std::int64_t hops = 0;
    BuildTimes spent;
};

}  // namespace scale

#endif
