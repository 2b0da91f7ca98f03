#pragma once
// A velk2 network as the Python package sees it: the handle and its owner,
// the links and applications added through it (the C interface cannot list
// them), and every C function as a method that raises instead of printing.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/flowwatch.h"
#include "hostkit/widecounter.h"
#include "velk2.h"

namespace pyvelk2 {

// A call the library rejected, with the line it printed
// ("API ERROR: add_link: ..." or "MALLOC ERROR: ..."). The line is moved in,
// never copied: after a failed allocation the heap may have no room left.
class LibraryError : public std::exception {
public:
    enum class Kind { api, malloc };
    LibraryError(Kind kind, std::string line) : kind_(kind), line_(std::move(line)) {}
    const char* what() const noexcept override { return line_.c_str(); }
    Kind kind() const { return kind_; }

private:
    Kind kind_;
    std::string line_;
};

// The library's error line in what a call printed. Found, the text is cut
// down in place to that line without its newline and moved into the error
// (nothing is allocated on this path); otherwise it is left as it was.
std::optional<LibraryError> errorIn(std::string& printed);

// Any use of a network after close().
class ClosedError : public std::logic_error {
public:
    ClosedError() : std::logic_error("velk2.Network: the network is closed") {}
};

enum class AppKind { tcpSource, tcpSink, udpSource, udpSink };
const char* appKindName(AppKind kind);

// The int counters of an application, in the order the results list them.
enum class Counter { sentsize, rcvdsize, sentsn, ackdsn, cwsize, rcvdsn };
constexpr std::size_t counterCount = 6;
const char* counterName(Counter counter);
// Whether the library answers this getter for this kind of application.
bool answers(AppKind kind, Counter counter);
// Whether the counter only grows (and may wrap past 2^31); the window does not.
bool cumulative(Counter counter);
int readCounter(velk2_network* net, Counter counter, int appid);

struct App {
    int id = 0;
    AppKind kind = AppKind::tcpSource;
    // The cumulative counters, read every step (hostkit/widecounter.h).
    std::array<hostkit::WideCounter, counterCount> wide{};
};

class Network {
public:
    Network();
    // Takes over a network someone else built; owner keeps the handle alive
    // and frees it when the last reference goes. A scenario's network comes
    // with its flows (kept by owner), told of every step it takes.
    Network(std::shared_ptr<void> owner, velk2_network* handle, std::vector<int> linkIds,
            std::vector<App> apps, sim::FlowWatch* flows = nullptr);
    // One Python object per handle; moved only while it is handed to Python.
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;
    Network(Network&&) = default;
    Network& operator=(Network&&) = default;

    void close();
    bool closed() const { return net_ == nullptr; }
    velk2_network* handle() const;  // throws ClosedError after close()
    double time() const { return time_; }

    void addNode(int nodeid);
    int addLink(int src, int dst, double srvrate, double srvcvsq, int buffersize, double propdelay,
                int linkcost);
    void setDefaultRoutes();
    std::string printDefaultRoute(int src, int dst);
    std::string printRoutingtable(int nodeid);
    int addTcp(int srctype, int src, int snk, double starttime, int datasize);
    int addTcpWithRoute(int srctype, const std::vector<int>& fpath, const std::vector<int>& rpath,
                        double starttime, int datasize);
    int addUdp(int src, int snk, double srcrate, double starttime, int datasize);
    int addUdpWithRoute(const std::vector<int>& path, double srcrate, double starttime,
                        int datasize);
    int addAppdata(int appid, int datasize);
    double update();

    int getInbuffsize(int linkid) const;
    double getArrivedsize(int linkid) const;
    double getDroppedsize(int linkid) const;
    int getCounter(Counter counter, int appid) const;

    const std::vector<int>& linkIds() const { return links_; }
    std::vector<App>& apps() { return apps_; }
    const std::vector<App>& apps() const { return apps_; }
    // The scenario's connections, or null for a network built call by call.
    const sim::FlowWatch* flows() const { return flows_; }
    // After each step, also the run loop's, which steps without the per-call checks.
    void advanced(double time);

private:
    int addConnection(AppKind source, AppKind sink, int id);

    std::shared_ptr<void> owner_;
    velk2_network* net_ = nullptr;
    double time_ = 0.0;  // seconds; the clock after the last step
    std::vector<int> links_;
    std::vector<App> apps_;
    sim::FlowWatch* flows_ = nullptr;
};

}  // namespace pyvelk2
