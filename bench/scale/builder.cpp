/*
 * Turns each refused build call into a Refused exception and updates its counts only after a call
 * succeeded, so they match what the network accepted. Resident memory is sampled at every 10000th
 * link and connection; crossing the bound throws MemoryBound, leaving the totals so far readable.
 */
#include "builder.h"

#include <chrono>

#include "procstatus.h"

namespace scale {
namespace {

constexpr int NEWRENO = 0;

// Runs call() and adds its wall time to total, in seconds.
template <class Call>
auto timed(double& total, Call call) {
    const auto start = std::chrono::steady_clock::now();
    // Held in a variable, so call must return a value; routes() returns a dummy 0 for this.
    auto result = call();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

}  // namespace

Builder::Builder(velk2_network* network, double memoryBoundBytes)
    : net(network), memoryBound(memoryBoundBytes) {}

void Builder::node(int id) {
    if (timed(spent.links, [&] { return add_node(net, id); }) != 0)
        throw Refused("add_node " + std::to_string(id));
    ++nodes;
}

void Builder::link(int from, int to, double rate, int buffer, double delay, int cost) {
    const int id =
        timed(spent.links, [&] { return add_link(net, from, to, rate, 1.0, buffer, delay, cost); });
    // Ids must run 1, 2, 3 and so on, so the last id doubles as the link count.
    if (id != links + 1)
        throw Refused("add_link " + std::to_string(from) + " -> " + std::to_string(to));
    links = id;
    if (id % 10000 == 0) checkMemory("after " + std::to_string(id) + " links");
}

void Builder::tcp(const std::vector<int>& fpath, const std::vector<int>& rpath, double start) {
    const int id = timed(spent.connections, [&] {
        return add_tcp_with_route(net, NEWRENO, fpath.data(), static_cast<int>(fpath.size()),
                                  rpath.data(), static_cast<int>(rpath.size()), start, UNLIMITED);
    });
    if (id <= 0) throw Refused("add_tcp_with_route from node " + std::to_string(fpath.front()));
    // A path of four nodes crosses three links, hence size minus one.
    const Connection c{id, static_cast<int>(fpath.size()) - 1, static_cast<int>(rpath.size()) - 1};
    built.push_back(c);
    hops += c.dataHops + c.ackHops;
    if (built.size() % 10000 == 0)
        checkMemory("after " + std::to_string(built.size()) + " connections");
}

void Builder::routes() {
    timed(spent.routes, [&] {
        set_default_routes(net);
        return 0;
    });
}

// A successful probe adds a real connection, which built, hops and spent leave out.
bool Builder::routed(int from, int to) { return add_tcp(net, NEWRENO, from, to, 0.0, 1000) > 0; }

void Builder::checkMemory(const std::string& where) const {
    const double resident = residentBytes();
    if (resident > memoryBound)
        throw MemoryBound("resident " + std::to_string(static_cast<long long>(resident / 1e6)) +
                          " MB " + where);
}

}  // namespace scale
