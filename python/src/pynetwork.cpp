/*
 * Wraps the C library's calls so that a line it prints on failure becomes a C++ exception. A
 * public method first fetches the handle, which throws once the network is closed, then runs the C
 * call with stdout captured and looks for an error line in the text. Links and applications are
 * recorded only after their call has passed that check, so a rejected call leaves both lists as
 * they were. Steps report to advanced(), which keeps the clock and the scenario's flows together.
 * The owner pointer decides how long the handle and the flows stay valid.
 */
#include "pynetwork.h"

#include <new>
#include <optional>
#include <string_view>

#include "hostkit/stdoutcapture.h"

namespace pyvelk2 {
namespace {

// Matched only at the start of a line, and kept as part of the message.
constexpr std::string_view apiPrefix = "API ERROR: ";
constexpr std::string_view mallocPrefix = "MALLOC ERROR: ";

}  // namespace

// Takes the first line with either prefix. In "note\nAPI ERROR: x\nmore" the second line runs from
// 5 to 17, and printed is cut to "API ERROR: x" before it is moved out. After a match the caller's
// string is spent.
std::optional<LibraryError> errorIn(std::string& printed) {
    for (std::size_t start = 0; start < printed.size();) {
        std::size_t end = printed.find('\n', start);
        // A last line without a newline ends at the end of the text. The next start is then past
        // the end, which stops the loop.
        if (end == std::string::npos) end = printed.size();
        std::string_view line(printed.data() + start, end - start);
        bool api = line.starts_with(apiPrefix);
        if (api || line.starts_with(mallocPrefix)) {
            // The tail is cut before the head, since erasing the head first would shift `end`.
            // Both only shrink the string, so neither allocates. `line` points into this text and
            // must not be read from here on.
            printed.resize(end);
            printed.erase(0, start);
            return LibraryError(api ? LibraryError::Kind::api : LibraryError::Kind::malloc,
                                std::move(printed));
        }
        start = end + 1;
    }
    return std::nullopt;
}

namespace {

// Runs one call that reports failure by a negative value and a printed line,
// and returns its value and what it printed. A negative value without the
// line is a result (a counter past 2^31 wraps, a route that stops short is -1).
template <typename Call>
auto capture(const Call& call) {
    capture::StdoutCapture capture;
    auto result = capture.run(call);
    std::string printed = capture.take();
    // The text is searched only when the value is negative, so the call given here must return
    // something that compares with 0. A call that returns nothing needs the other way that
    // setDefaultRoutes takes.
    if (result < 0) {
        if (std::optional<LibraryError> error = errorIn(printed)) throw std::move(*error);
    }
    return std::make_pair(result, std::move(printed));
}

// A call whose printout, if any, is shown as it would have been.
template <typename Call>
auto checked(const Call& call) {
    // An error throws here, before anything is forwarded, so a rejected call prints nothing.
    auto [result, printed] = capture(call);
    capture::forwardToStdout(printed);
    return result;
}

// A call whose printout is its result.
template <typename Call>
std::string printout(const Call& call) {
    // The number is dropped: a route that stops at -1 without an error line still gives its text,
    // while an error line throws.
    return capture(call).second;
}

// The C functions take a path as pointer and int count. An empty path gives 0.
int length(const std::vector<int>& path) { return static_cast<int>(path.size()); }

}  // namespace

const char* appKindName(AppKind kind) {
    switch (kind) {
        case AppKind::tcpSource: return "tcp_source";
        case AppKind::tcpSink: return "tcp_sink";
        case AppKind::udpSource: return "udp_source";
        case AppKind::udpSink: return "udp_sink";
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new kind is not handled.
    return "?";
}

const char* counterName(Counter counter) {
    switch (counter) {
        case Counter::sentsize: return "sentsize";
        case Counter::rcvdsize: return "rcvdsize";
        case Counter::sentsn: return "sentsn";
        case Counter::ackdsn: return "ackdsn";
        case Counter::cwsize: return "cwsize";
        case Counter::rcvdsn: return "rcvdsn";
    }
    return "?";
}

// Sending counters belong to both kinds of source, receiving ones to both kinds of sink, and
// acknowledgements and the window to TCP sources alone. For a TCP sink only rcvdsize and rcvdsn
// give true.
bool answers(AppKind kind, Counter counter) {
    bool source = kind == AppKind::tcpSource || kind == AppKind::udpSource;
    switch (counter) {
        case Counter::sentsize:
        case Counter::sentsn: return source;
        case Counter::ackdsn:
        case Counter::cwsize: return kind == AppKind::tcpSource;
        case Counter::rcvdsize:
        case Counter::rcvdsn: return !source;
    }
    return false;
}

bool cumulative(Counter counter) { return counter != Counter::cwsize; }

// Calls the C getter directly, without capturing or checking what it prints. Network::getCounter
// adds that check.
int readCounter(velk2_network* net, Counter counter, int appid) {
    switch (counter) {
        case Counter::sentsize: return get_sentsize(net, appid);
        case Counter::rcvdsize: return get_rcvdsize(net, appid);
        case Counter::sentsn: return get_sentsn(net, appid);
        case Counter::ackdsn: return get_ackdsn(net, appid);
        case Counter::cwsize: return get_cwsize(net, appid);
        case Counter::rcvdsn: return get_rcvdsn(net, appid);
    }
    return -1;
}

Network::Network() {
    velk2_network* net = create_network();
    if (net == nullptr) throw std::bad_alloc();
    // delete_network becomes the owner's deleter. Should the shared_ptr fail to allocate, it calls
    // the deleter itself, so the handle does not leak.
    owner_ = std::shared_ptr<void>(net, delete_network);
    net_ = net;
}

Network::Network(std::shared_ptr<void> owner, velk2_network* handle, std::vector<int> linkIds,
                 std::vector<App> apps, sim::FlowWatch* flows)
    : owner_(std::move(owner)), net_(handle), links_(std::move(linkIds)), apps_(std::move(apps)),
      flows_(flows) {}

// Drops this object's share, which frees the network if it was the last one. Both raw pointers
// lead into what the owner kept alive, so they are cleared with it. A second call finds everything
// empty and does nothing. The links, apps and clock stay readable through the plain accessors.
void Network::close() {
    owner_.reset();
    net_ = nullptr;
    flows_ = nullptr;
}

// The flows are read in the step they change, whoever steps the network.
void Network::advanced(double time) {
    // Expects the time of a step that succeeded. Flows exist only for a scenario's network, so one
    // built call by call just moves its clock.
    time_ = time;
    if (flows_ != nullptr) flows_->step(time);
}

velk2_network* Network::handle() const {
    if (net_ == nullptr) throw ClosedError();
    return net_;
}

void Network::addNode(int nodeid) {
    velk2_network* net = handle();
    checked([&] { return add_node(net, nodeid); });
}

int Network::addLink(int src, int dst, double srvrate, double srvcvsq, int buffersize,
                     double propdelay, int linkcost) {
    velk2_network* net = handle();
    int id = checked(
        [&] { return add_link(net, src, dst, srvrate, srvcvsq, buffersize, propdelay, linkcost); });
    // Not reached when add_link is rejected, so the list holds accepted links only, in the order
    // they were added.
    links_.push_back(id);
    return id;
}

// set_default_routes returns nothing: its failure is the line it prints.
void Network::setDefaultRoutes() {
    velk2_network* net = handle();
    capture::StdoutCapture capture;
    std::string printed = capture.printed([&] { set_default_routes(net); });
    // With no return value to test, the text is searched after each call, also after one that went
    // well.
    if (std::optional<LibraryError> error = errorIn(printed)) throw std::move(*error);
    capture::forwardToStdout(printed);
}

std::string Network::printDefaultRoute(int src, int dst) {
    velk2_network* net = handle();
    return printout([&] { return print_default_route(net, src, dst); });
}

std::string Network::printRoutingtable(int nodeid) {
    velk2_network* net = handle();
    return printout([&] { return print_routingtable(net, nodeid); });
}

// Records both ends of a connection with their counters at zero and hands the id back. The sink
// takes the next id: 6 for the source means 7 for the sink. Callers pass an id that checked() has
// already let through.
int Network::addConnection(AppKind source, AppKind sink, int id) {
    apps_.push_back(App{id, source, {}});
    apps_.push_back(App{id + 1, sink, {}});
    return id;
}

int Network::addTcp(int srctype, int src, int snk, double starttime, int datasize) {
    velk2_network* net = handle();
    int id = checked([&] { return add_tcp(net, srctype, src, snk, starttime, datasize); });
    return addConnection(AppKind::tcpSource, AppKind::tcpSink, id);
}

int Network::addTcpWithRoute(int srctype, const std::vector<int>& fpath,
                             const std::vector<int>& rpath, double starttime, int datasize) {
    velk2_network* net = handle();
    int id = checked([&] {
        // The pointers are into the caller's vectors, which live until this call returns.
        return add_tcp_with_route(net, srctype, fpath.data(), length(fpath), rpath.data(),
                                  length(rpath), starttime, datasize);
    });
    return addConnection(AppKind::tcpSource, AppKind::tcpSink, id);
}

int Network::addUdp(int src, int snk, double srcrate, double starttime, int datasize) {
    velk2_network* net = handle();
    int id = checked([&] { return add_udp(net, src, snk, srcrate, starttime, datasize); });
    return addConnection(AppKind::udpSource, AppKind::udpSink, id);
}

int Network::addUdpWithRoute(const std::vector<int>& path, double srcrate, double starttime,
                             int datasize) {
    velk2_network* net = handle();
    int id = checked([&] {
        return add_udp_with_route(net, path.data(), length(path), srcrate, starttime, datasize);
    });
    return addConnection(AppKind::udpSource, AppKind::udpSink, id);
}

int Network::addAppdata(int appid, int datasize) {
    velk2_network* net = handle();
    // A total that wraps to a negative int comes without an error line and is returned, not
    // raised.
    return checked([&] { return add_appdata(net, appid, datasize); });
}

double Network::update() {
    // A failed step gives a negative time, so advanced() is skipped and the flows do not see it.
    // With an error line checked() then throws before the assignment, which leaves time_ at the
    // last good step.
    velk2_network* net = handle();
    // The flows' getters too: what they might print is checked with the step's.
    time_ = checked([&] {
        double time = update_network(net);
        if (time >= 0) advanced(time);
        return time;
    });
    return time_;
}

int Network::getInbuffsize(int linkid) const {
    velk2_network* net = handle();
    return checked([&] { return get_inbuffsize(net, linkid); });
}

double Network::getArrivedsize(int linkid) const {
    velk2_network* net = handle();
    return checked([&] { return get_arrivedsize(net, linkid); });
}

double Network::getDroppedsize(int linkid) const {
    velk2_network* net = handle();
    return checked([&] { return get_droppedsize(net, linkid); });
}

int Network::getCounter(Counter counter, int appid) const {
    velk2_network* net = handle();
    // Wrapped counters come back negative as they are. Asking an application for a counter its
    // kind lacks is left to the library to reject.
    return checked([&] { return readCounter(net, counter, appid); });
}

}  // namespace pyvelk2
