// Drives the C interface with arbitrary call sequences and checks, after
// every call, what the library promises a host: it does not crash, a failed
// call prints exactly one error line naming the function and returns its
// error value, a successful call prints no error line, ids are handed out in
// sequence and never used by a failed call, the clock moves by the step, and
// the counters stay finite, in range and (where they only grow) monotone.
//
// The input is read front to back as a sequence of calls; the byte format is
// described in fuzz/README.md so that seeds can be written by hand.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "velk2.h"

namespace {

// Bounds that keep one input within milliseconds.
constexpr int MAXNETS = 3;
constexpr int MAXCALLS = 300;
constexpr int MAXSTEPS = 150;     // update_network calls per input, all networks together
constexpr int MAXSTEPRUN = 8;     // steps taken by one step operation
constexpr int MAXNODES = 10;      // add_node calls per network
constexpr int MAXLINKS = 18;      // add_link calls per network
constexpr int MAXCONNS = 10;      // connection calls per network
constexpr int MAXPATH = 12;       // entries of a node-id array
// The step a fresh network starts with, and the floor of every propdelay.
constexpr double FIRSTSTEP = 0.05;
constexpr double MINPROPDELAY = 0.03;
// Slack for the sum of dropped and accepted bytes, in relative terms, since
// drops are whole packets weighed from the first chunk of an arrival list.
constexpr double DROPSLACK = 1e-9;

[[noreturn]] void broken(const std::string& what) {
    std::fprintf(stderr, "\nINVARIANT BROKEN: %s\n", what.c_str());
    std::abort();
}

void require(bool ok, const std::string& what) {
    if (!ok) broken(what);
}

// ---- Standard output capture ------------------------------------------

// Redirects file descriptor 1 into an in-memory file around a call.
class Capture {
public:
    Capture() {
        fd_ = memfd_create("velk2-stdout", 0);
        saved_ = dup(STDOUT_FILENO);
        require(fd_ >= 0 && saved_ >= 0, "cannot set up the output capture");
    }

    void begin() {
        std::cout.flush();
        std::fflush(stdout);
        // The offset is shared with descriptor 1 once duplicated: rewind it
        // too, or the next text lands after a hole of zero bytes.
        require(ftruncate(fd_, 0) == 0 && lseek(fd_, 0, SEEK_SET) == 0, "rewind the capture");
        dup2(fd_, STDOUT_FILENO);
    }

    std::string end() {
        std::cout.flush();
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        std::string text;
        char buf[4096];
        off_t off = 0;
        for (ssize_t n; (n = pread(fd_, buf, sizeof buf, off)) > 0; off += n) text.append(buf, n);
        return text;
    }

private:
    int fd_;
    int saved_;
};

Capture& capture() {
    static Capture c;
    return c;
}

template <typename F>
auto captured(std::string& out, F&& call) {
    capture().begin();
    auto r = call();
    out = capture().end();
    return r;
}

template <typename F>
std::string capturedVoid(F&& call) {
    capture().begin();
    call();
    return capture().end();
}

std::vector<std::string> splitLines(const std::string& text, const char* fn) {
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    require(text.back() == '\n', std::string(fn) + ": output not ended by a newline: " + text);
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// A wrapped call that returned its error value printed exactly one line,
// "API ERROR: fn: <message>" for -1 or "MALLOC ERROR: fn: memory alloc
// failed" for -2; a successful one printed nothing.
void checkWrapped(const char* fn, bool failed, bool malloc, const std::string& out) {
    std::vector<std::string> lines = splitLines(out, fn);
    if (!failed) {
        require(lines.empty(), std::string(fn) + ": success printed: " + out);
        return;
    }
    require(lines.size() == 1, std::string(fn) + ": error value with " +
                                   std::to_string(lines.size()) + " lines: " + out);
    if (malloc) {
        require(lines[0] == std::string("MALLOC ERROR: ") + fn + ": memory alloc failed",
                std::string(fn) + ": -2 without its malloc line: " + out);
    } else {
        std::string prefix = std::string("API ERROR: ") + fn + ": ";
        require(startsWith(lines[0], prefix) && lines[0].size() > prefix.size(),
                std::string(fn) + ": -1 without its API error line: " + out);
    }
}

// An unwrapped call prints nothing, except chunk diagnostics inside a step.
void checkSilent(const char* fn, const std::string& out, bool diagnosticsAllowed) {
    for (const std::string& line : splitLines(out, fn)) {
        bool diag = startsWith(line, "  FLOWCHUNK violated_");
        require(diagnosticsAllowed && diag, std::string(fn) + ": unexpected output: " + line);
    }
}

// ---- Tracing ------------------------------------------------------------

// With VELK2_FUZZ_TRACE set, every call is written to standard error as C,
// with its result, so that a find can be turned into a plain test.
bool tracing() {
    static const bool on = std::getenv("VELK2_FUZZ_TRACE") != nullptr;
    return on;
}

std::string arg(int v) { return std::to_string(v); }

std::string arg(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string arg(const int* path, int len) {
    if (path == nullptr) return "NULL";
    std::string s = "{";
    for (int i = 0; i < len; ++i) s += (i ? ", " : "") + std::to_string(path[i]);
    return s + "}";
}

// slot: the network's slot, or -1 for a null handle.
template <typename R>
void trace(const char* fn, int slot, std::initializer_list<std::string> args, R result) {
    if (!tracing()) return;
    std::string text = std::string(fn) + "(" + (slot < 0 ? "NULL" : "net" + std::to_string(slot));
    for (const std::string& a : args) text += ", " + a;
    std::fprintf(stderr, "%s) = %s\n", text.c_str(), arg(result).c_str());
}

// ---- Input decoding -----------------------------------------------------

// Reads the input front to back; past its end every read yields zeros.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    bool done() const { return p_ >= end_; }

    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }

    template <typename T>
    T raw() {
        T v{};
        size_t n = std::min(sizeof v, static_cast<size_t>(end_ - p_));
        std::memcpy(&v, p_, n);
        p_ += n;
        return v;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

const int SPECIALINTS[] = {INT_MIN, INT_MIN + 1, -1000, -1, 0, 1, 999, 1000, 1001,
                           INT_MAX - 1000, INT_MAX - 999, INT_MAX, 2500, 100, -2, 3};

const double SPECIALDOUBLES[] = {
    NAN, INFINITY, -INFINITY, 0.0, -0.0, -1.0, 4.9406564584124654e-324, 1e-310,
    DBL_MIN, DBL_MAX, -DBL_MAX, 1e300, 1e-300, 0.03, 0.029999999999999999, 0.05,
    0.04, 1e-5, 1.0, 1e9, 2147483647.0, 0.5};

// Kinds of double argument, each with its own range of sane values.
enum class DKind { Rate, Cvsq, Delay, Start };

// Kinds of int argument.
enum class IKind { Node, Size, Cost, Any };

// ---- Model of each network ----------------------------------------------

enum class AppKind { TcpSrc, TcpSnk, UdpSrc, UdpSnk };

struct LinkModel {
    int buffersize;
};

// A counter read through a getter that wraps modulo 2^32, rebuilt to 64
// bits from the differences of consecutive readings.
struct Counter {
    long long total = 0;
    int raw = 0;
};

// What was last read of an application, to prove that growing counters grow.
struct AppModel {
    AppKind kind;
    long long datasize = 0;  // sources
    Counter sentsize{}, sentsn{}, ackdsn{}, rcvdsize{}, rcvdsn{};
};

struct NetModel {
    velk2_network* handle = nullptr;
    std::vector<int> nodes;
    std::set<std::pair<int, int>> linkpairs;
    std::vector<LinkModel> links;  // link id = index + 1
    std::vector<AppModel> apps;    // app id = index + 1
    double timestep = FIRSTSTEP;
    double curtime = 0;
    int nodecalls = 0, linkcalls = 0, conncalls = 0;

    bool hasNode(int id) const {
        for (int n : nodes)
            if (n == id) return true;
        return false;
    }
};

class Session {
public:
    explicit Session(Reader& in) : in_(in) {}
    ~Session() {
        for (NetModel& n : nets_)
            if (n.handle != nullptr) destroy(n);
    }

    void run() {
        for (int calls = 0; calls < MAXCALLS && !in_.done(); ++calls) call();
    }

private:
    Reader& in_;
    NetModel nets_[MAXNETS];
    int steps_ = 0;

    int slot(const NetModel* n) const { return n == nullptr ? -1 : static_cast<int>(n - nets_); }

    // The network a call addresses: a live one, or null (slot out of range
    // or not created yet), so that null handles are exercised too.
    NetModel* pickNet() {
        uint8_t b = in_.byte();
        NetModel& n = nets_[b % MAXNETS];
        if (b >= 0xF0 || n.handle == nullptr) return nullptr;
        return &n;
    }

    int pickInt(IKind kind, const NetModel* net) {
        uint8_t s = in_.byte();
        if (s < 0x70) {
            switch (kind) {
                case IKind::Node: return s % 16 - 3;
                case IKind::Size: return (s % 64 + 1) * 1000;
                case IKind::Cost: return s % 8 + 1;
                case IKind::Any: return s % 16;
            }
        }
        if (s < 0x90) return SPECIALINTS[s % std::size(SPECIALINTS)];
        if (s < 0xD0 && net != nullptr && !net->nodes.empty())
            return net->nodes[s % net->nodes.size()];
        if (s < 0xE0) return (s % 16) * 100000;
        return in_.raw<int32_t>();
    }

    double pickDouble(DKind kind, const NetModel* net) {
        uint8_t s = in_.byte();
        if (s < 0x80) {
            double f = 1 + s % 32;
            switch (kind) {
                case DKind::Rate: return f * 25000;
                case DKind::Cvsq: return f * 0.1;
                case DKind::Delay: return MINPROPDELAY + (s % 32) * 0.002;
                case DKind::Start: return (net != nullptr ? net->curtime : 0) + (s % 32) * 0.05;
            }
        }
        if (s < 0xF0) return SPECIALDOUBLES[s % std::size(SPECIALDOUBLES)];
        return in_.raw<double>();
    }

    // A node-id array of up to MAXPATH entries (or null), and the length
    // passed with it: never beyond the entries, but possibly shorter,
    // negative or absurd when the array is null.
    const int* pickPath(std::vector<int>& buf, int& len, const NetModel* net) {
        uint8_t b = in_.byte();
        int count = b % (MAXPATH + 1);
        buf.clear();
        for (int i = 0; i < count; ++i) buf.push_back(pickInt(IKind::Node, net));
        uint8_t l = in_.byte();
        if (l < 0xC0)
            len = count;
        else if (l < 0xE0)
            len = count == 0 ? 0 : l % (count + 1);
        else
            len = SPECIALINTS[l % std::size(SPECIALINTS)];
        if (b >= 0xF0) return nullptr;
        if (len > count) len = count;  // a host never passes more than it has
        return buf.data();
    }

    void call() {
        uint8_t op = in_.byte();
        switch (op % 24) {
            case 0: create(); break;
            case 1: {
                NetModel* n = pickNet();
                if (n != nullptr && in_.byte() < 0x20) destroy(*n);
                break;
            }
            case 2: addNode(); break;
            case 3:
            case 4: addLink(); break;
            case 5: setRoutes(); break;
            case 6: printRoute(); break;
            case 7: printTable(); break;
            case 8: addTcp(); break;
            case 9: addTcpWithRoute(); break;
            case 10: addUdp(); break;
            case 11: addUdpWithRoute(); break;
            case 12: addAppdata(); break;
            case 13: seed(); break;
            case 14:
            case 15:
            case 16:
            case 17: step(); break;
            default: getter(in_.byte() % 9); break;
        }
    }

    void create() {
        for (NetModel& n : nets_) {
            if (n.handle != nullptr) continue;
            std::string out;
            n = NetModel();
            n.handle = captured(out, [] { return create_network(); });
            trace("create_network", slot(&n), {}, 0);
            require(n.handle != nullptr, "create_network returned null");
            checkSilent("create_network", out, false);
            return;
        }
    }

    void destroy(NetModel& n) {
        velk2_network* h = n.handle;
        checkSilent("delete_network", capturedVoid([h] { delete_network(h); }), false);
        trace("delete_network", slot(&n), {}, 0);
        n = NetModel();
    }

    void addNode() {
        NetModel* n = pickNet();
        int id = pickInt(IKind::Node, n);
        if (n != nullptr && n->nodecalls++ >= MAXNODES) return;
        std::string out;
        int r = captured(out, [&] { return add_node(n ? n->handle : nullptr, id); });
        trace("add_node", slot(n), {arg(id)}, r);
        checkWrapped("add_node", r < 0, r == -2, out);
        if (n == nullptr) {
            require(r == -1, "add_node on a null handle did not fail");
            return;
        }
        require(r == 0 || r == -1 || r == -2, "add_node returned " + std::to_string(r));
        // A fresh id is always accepted, a repeated one always refused.
        require((r == 0) != n->hasNode(id), "add_node of id " + std::to_string(id) +
                                                 " returned " + std::to_string(r));
        if (r == 0) n->nodes.push_back(id);
    }

    void addLink() {
        NetModel* n = pickNet();
        int src = pickInt(IKind::Node, n);
        int dst = pickInt(IKind::Node, n);
        double srvrate = pickDouble(DKind::Rate, n);
        double srvcvsq = pickDouble(DKind::Cvsq, n);
        int buffersize = pickInt(IKind::Size, n);
        double propdelay = pickDouble(DKind::Delay, n);
        int linkcost = pickInt(IKind::Cost, n);
        if (n != nullptr && n->linkcalls++ >= MAXLINKS) return;
        std::string out;
        int r = captured(out, [&] {
            return add_link(n ? n->handle : nullptr, src, dst, srvrate, srvcvsq, buffersize,
                            propdelay, linkcost);
        });
        trace("add_link", slot(n), {arg(src), arg(dst), arg(srvrate), arg(srvcvsq), arg(buffersize),
                                    arg(propdelay), arg(linkcost)}, r);
        checkWrapped("add_link", r < 0, r == -2, out);
        if (n == nullptr) {
            require(r == -1, "add_link on a null handle did not fail");
            return;
        }
        bool valid = src != dst && n->hasNode(src) && n->hasNode(dst) &&
                     n->linkpairs.count({src, dst}) == 0 && srvrate > 0 && srvcvsq > 0 &&
                     buffersize > 0 && propdelay >= MINPROPDELAY && linkcost > 0 &&
                     std::isfinite(srvrate) && std::isfinite(srvcvsq) && std::isfinite(propdelay);
        if (!valid) {
            require(r == -1, "add_link accepted invalid arguments: " + out);
            return;
        }
        require(r > 0, "add_link refused valid arguments: " + out);
        if (r < 0) return;
        require(r == static_cast<int>(n->links.size()) + 1,
                "add_link handed out id " + std::to_string(r));
        n->links.push_back({buffersize});
        n->linkpairs.insert({src, dst});
        n->timestep = std::fmin(n->timestep, propdelay);
    }

    void setRoutes() {
        NetModel* n = pickNet();
        velk2_network* h = n ? n->handle : nullptr;
        checkSilent("set_default_routes", capturedVoid([h] { set_default_routes(h); }), false);
        trace("set_default_routes", slot(n), {}, 0);
    }

    void printRoute() {
        NetModel* n = pickNet();
        int src = pickInt(IKind::Node, n);
        int dst = pickInt(IKind::Node, n);
        std::string out;
        int r = captured(out, [&] { return print_default_route(n ? n->handle : nullptr, src, dst); });
        trace("print_default_route", slot(n), {arg(src), arg(dst)}, r);
        std::vector<std::string> lines = splitLines(out, "print_default_route");
        require(lines.size() == 1, "print_default_route printed " + std::to_string(lines.size()) +
                                       " lines: " + out);
        if (startsWith(lines[0], "API ERROR: ")) {
            checkWrapped("print_default_route", r == -1, false, out);
            require(n == nullptr || !n->hasNode(src) || !n->hasNode(dst),
                    "print_default_route refused present nodes: " + out);
            return;
        }
        require(n != nullptr && (r == 0 || r == -1), "print_default_route returned " +
                                                         std::to_string(r) + ": " + out);
        std::string head = "Default route from node " + std::to_string(src) + " to node " +
                           std::to_string(dst) + ":  ";
        require(startsWith(lines[0], head), "print_default_route header: " + out);
    }

    void printTable() {
        NetModel* n = pickNet();
        int id = pickInt(IKind::Node, n);
        std::string out;
        int r = captured(out, [&] { return print_routingtable(n ? n->handle : nullptr, id); });
        std::vector<std::string> lines = splitLines(out, "print_routingtable");
        require(!lines.empty(), "print_routingtable printed nothing");
        if (startsWith(lines[0], "API ERROR: ")) {
            checkWrapped("print_routingtable", r == -1, false, out);
            require(n == nullptr || !n->hasNode(id), "print_routingtable refused a present node");
            return;
        }
        require(r == 0 && n != nullptr, "print_routingtable returned " + std::to_string(r));
        require(lines[0] == "Routing table for node " + std::to_string(id),
                "print_routingtable header: " + out);
        for (size_t i = 1; i < lines.size(); ++i)
            require(startsWith(lines[i], "   Route to "), "print_routingtable row: " + out);
        require(lines.size() <= n->nodes.size(), "print_routingtable has too many rows: " + out);
    }

    // Common checks of the four connection calls. A call that the arguments
    // alone condemn must fail; a success hands out the next two app ids.
    void connected(const char* fn, NetModel* n, int r, const std::string& out, bool mustFail,
                   AppKind srckind, int datasize) {
        checkWrapped(fn, r < 0, r == -2, out);
        if (n == nullptr) {
            require(r == -1, std::string(fn) + " on a null handle did not fail");
            return;
        }
        if (mustFail) require(r < 0, std::string(fn) + " accepted invalid arguments");
        if (r < 0) return;
        require(r == static_cast<int>(n->apps.size()) + 1,
                std::string(fn) + " handed out id " + std::to_string(r));
        AppModel src{srckind};
        src.datasize = datasize;
        AppModel snk{srckind == AppKind::TcpSrc ? AppKind::TcpSnk : AppKind::UdpSnk};
        n->apps.push_back(src);
        n->apps.push_back(snk);
    }

    bool badStart(double starttime, const NetModel* n) const {
        return n != nullptr && !(starttime >= n->curtime);
    }

    bool badEnds(int src, int snk, const NetModel* n) const {
        return n != nullptr && (src == snk || !n->hasNode(src) || !n->hasNode(snk));
    }

    bool connectionBudget(NetModel* n) { return n == nullptr || n->conncalls++ < MAXCONNS; }

    void addTcp() {
        NetModel* n = pickNet();
        int srctype = pickInt(IKind::Any, n) % 5 - 1;
        if (in_.byte() >= 0xE0) srctype = pickInt(IKind::Any, n);
        int src = pickInt(IKind::Node, n);
        int snk = pickInt(IKind::Node, n);
        double starttime = pickDouble(DKind::Start, n);
        int datasize = pickInt(IKind::Size, n);
        if (!connectionBudget(n)) return;
        std::string out;
        int r = captured(out, [&] {
            return add_tcp(n ? n->handle : nullptr, srctype, src, snk, starttime, datasize);
        });
        trace("add_tcp", slot(n), {arg(srctype), arg(src), arg(snk), arg(starttime), arg(datasize)}, r);
        bool mustFail = srctype > 2 || badStart(starttime, n) || datasize <= 0 ||
                        badEnds(src, snk, n);
        connected("add_tcp", n, r, out, mustFail, AppKind::TcpSrc, datasize);
    }

    void addTcpWithRoute() {
        NetModel* n = pickNet();
        int srctype = pickInt(IKind::Any, n) % 4;
        std::vector<int> fbuf, rbuf;
        int flen = 0, rlen = 0;
        const int* fpath = pickPath(fbuf, flen, n);
        const int* rpath = pickPath(rbuf, rlen, n);
        double starttime = pickDouble(DKind::Start, n);
        int datasize = pickInt(IKind::Size, n);
        if (!connectionBudget(n)) return;
        std::string out;
        int r = captured(out, [&] {
            return add_tcp_with_route(n ? n->handle : nullptr, srctype, fpath, flen, rpath, rlen,
                                      starttime, datasize);
        });
        trace("add_tcp_with_route", slot(n), {arg(srctype), arg(fpath, flen), arg(flen), arg(rpath, rlen),
                                              arg(rlen), arg(starttime), arg(datasize)}, r);
        bool mustFail = srctype > 2 || badStart(starttime, n) || datasize <= 0 || flen < 2 ||
                        rlen < 2 || fpath == nullptr || rpath == nullptr;
        connected("add_tcp_with_route", n, r, out, mustFail, AppKind::TcpSrc, datasize);
    }

    void addUdp() {
        NetModel* n = pickNet();
        int src = pickInt(IKind::Node, n);
        int snk = pickInt(IKind::Node, n);
        double srcrate = pickDouble(DKind::Rate, n);
        double starttime = pickDouble(DKind::Start, n);
        int datasize = pickInt(IKind::Size, n);
        if (!connectionBudget(n)) return;
        std::string out;
        int r = captured(out, [&] {
            return add_udp(n ? n->handle : nullptr, src, snk, srcrate, starttime, datasize);
        });
        trace("add_udp", slot(n), {arg(src), arg(snk), arg(srcrate), arg(starttime), arg(datasize)}, r);
        bool mustFail = !(srcrate > 0) || !std::isfinite(srcrate) || badStart(starttime, n) || datasize <= 0 ||
                        badEnds(src, snk, n);
        connected("add_udp", n, r, out, mustFail, AppKind::UdpSrc, datasize);
    }

    void addUdpWithRoute() {
        NetModel* n = pickNet();
        std::vector<int> buf;
        int len = 0;
        const int* path = pickPath(buf, len, n);
        double srcrate = pickDouble(DKind::Rate, n);
        double starttime = pickDouble(DKind::Start, n);
        int datasize = pickInt(IKind::Size, n);
        if (!connectionBudget(n)) return;
        std::string out;
        int r = captured(out, [&] {
            return add_udp_with_route(n ? n->handle : nullptr, path, len, srcrate, starttime,
                                      datasize);
        });
        trace("add_udp_with_route", slot(n), {arg(path, len), arg(len), arg(srcrate), arg(starttime),
                                              arg(datasize)}, r);
        bool mustFail = !(srcrate > 0) || !std::isfinite(srcrate) || badStart(starttime, n) || datasize <= 0 || len < 2 ||
                        path == nullptr;
        connected("add_udp_with_route", n, r, out, mustFail, AppKind::UdpSrc, datasize);
    }

    // An app id: mostly one that exists, sometimes any int.
    int pickApp(const NetModel* n) {
        uint8_t s = in_.byte();
        if (s < 0xC0 && n != nullptr && !n->apps.empty()) return 1 + s % n->apps.size();
        return pickInt(IKind::Any, n);
    }

    int pickLink(const NetModel* n) {
        uint8_t s = in_.byte();
        if (s < 0xC0 && n != nullptr && !n->links.empty()) return 1 + s % n->links.size();
        return pickInt(IKind::Any, n);
    }

    const AppModel* appOf(const NetModel* n, int id) const {
        if (n == nullptr || id < 1 || id > static_cast<int>(n->apps.size())) return nullptr;
        return &n->apps[id - 1];
    }

    void addAppdata() {
        NetModel* n = pickNet();
        int id = pickApp(n);
        int size = pickInt(IKind::Size, n);
        std::string out;
        int r = captured(out, [&] { return add_appdata(n ? n->handle : nullptr, id, size); });
        trace("add_appdata", slot(n), {arg(id), arg(size)}, r);
        checkWrapped("add_appdata", r == -1, false, out);
        AppModel* app = const_cast<AppModel*>(appOf(n, id));
        if (app == nullptr || app->kind != AppKind::TcpSrc) {
            require(r == -1, "add_appdata accepted a non-TCP-source id");
            return;
        }
        if (size <= 0) require(r == -1, "add_appdata accepted size " + std::to_string(size));
        if (r == -1) return;
        // A total past INT_MAX reads as INT_MAX.
        const long long total = app->datasize + size;
        require(std::min<long long>(total, INT_MAX) == r,
                "add_appdata returned " + std::to_string(r) + " after " +
                    std::to_string(app->datasize) + " + " + std::to_string(size));
        app->datasize = total;
    }

    void seed() {
        NetModel* n = pickNet();
        int s = pickInt(IKind::Any, n);
        velk2_network* h = n ? n->handle : nullptr;
        checkSilent("set_randomseed", capturedVoid([h, s] { set_randomseed(h, s); }), false);
        trace("set_randomseed", slot(n), {arg(s)}, 0);
    }

    void step() {
        NetModel* n = pickNet();
        int count = 1 + in_.byte() % MAXSTEPRUN;
        if (n == nullptr) {
            std::string out;
            double t = captured(out, [] { return update_network(nullptr); });
            require(t == -1.0, "update_network on a null handle returned " + std::to_string(t));
            checkSilent("update_network", out, false);
            return;
        }
        for (int i = 0; i < count && steps_ < MAXSTEPS; ++i, ++steps_) {
            std::string out;
            velk2_network* h = n->handle;
            double t = captured(out, [h] { return update_network(h); });
            trace("update_network", slot(n), {}, t);
            checkSilent("update_network", out, true);
            n->curtime += n->timestep;
            require(t == n->curtime, "clock at " + std::to_string(t) + ", expected " +
                                         std::to_string(n->curtime));
            checkCounters(*n);
        }
    }

    // Reads every counter of every link and application; none may fail or print.
    void checkCounters(NetModel& n) {
        capture().begin();
        for (size_t i = 0; i < n.links.size(); ++i) checkLink(n, static_cast<int>(i) + 1);
        for (size_t i = 0; i < n.apps.size(); ++i) checkApp(n, static_cast<int>(i) + 1);
        std::string out = capture().end();
        require(out.empty(), "a counter read after a step printed: " + out);
    }

    void checkLink(NetModel& n, int id) {
        std::string where = "link " + std::to_string(id) + ": ";
        int inbuf = get_inbuffsize(n.handle, id);
        double arrived = get_arrivedsize(n.handle, id);
        double dropped = get_droppedsize(n.handle, id);
        require(inbuf >= 0 && inbuf <= n.links[id - 1].buffersize,
                where + "inbuffsize " + std::to_string(inbuf) + " outside the buffer");
        require(std::isfinite(arrived) && arrived >= 0, where + "arrivedsize " + std::to_string(arrived));
        require(std::isfinite(dropped) && dropped >= 0, where + "droppedsize " + std::to_string(dropped));
        require(dropped <= arrived * (1 + DROPSLACK) + DROPSLACK,
                where + "dropped " + std::to_string(dropped) + " > arrived " + std::to_string(arrived));
    }

    // Counters that only grow have not shrunk; what a sink received was sent.
    void checkApp(NetModel& n, int id) {
        AppModel& a = n.apps[id - 1];
        std::string where = "app " + std::to_string(id) + ": ";
        auto grows = [&](Counter& c, int now, const char* name) {
            const int delta = static_cast<int>(static_cast<unsigned>(now) -
                                               static_cast<unsigned>(c.raw));
            require(delta >= 0, where + name + " shrank from " + std::to_string(c.raw) + " to " +
                                    std::to_string(now));
            c.raw = now;
            c.total += delta;
        };
        switch (a.kind) {
            case AppKind::TcpSrc:
                grows(a.sentsize, get_sentsize(n.handle, id), "sentsize");
                grows(a.sentsn, get_sentsn(n.handle, id), "sentsn");
                grows(a.ackdsn, get_ackdsn(n.handle, id), "ackdsn");
                require(get_cwsize(n.handle, id) >= 0, where + "negative cwsize");
                require(a.sentsn.total <= a.datasize,
                        where + "sentsn " + std::to_string(a.sentsn.total) + " beyond datasize " +
                            std::to_string(a.datasize));
                require(a.ackdsn.total <= a.sentsn.total, where + "ackdsn beyond sentsn");
                break;
            case AppKind::UdpSrc:
                grows(a.sentsize, get_sentsize(n.handle, id), "sentsize");
                grows(a.sentsn, get_sentsn(n.handle, id), "sentsn");
                require(a.sentsn.total <= a.datasize,
                        where + "sentsn " + std::to_string(a.sentsn.total) + " beyond datasize " +
                            std::to_string(a.datasize));
                require(a.sentsize.total == a.sentsn.total,
                        where + "sentsize differs from sentsn");
                break;
            case AppKind::TcpSnk: {
                const AppModel& s = n.apps[id - 2];
                grows(a.rcvdsize, get_rcvdsize(n.handle, id), "rcvdsize");
                grows(a.rcvdsn, get_rcvdsn(n.handle, id), "rcvdsn");
                require(a.rcvdsize.total <= s.sentsize.total, where + "received more than sent");
                require(s.ackdsn.total <= a.rcvdsn.total,
                        where + "source acknowledged beyond the sink");
                require(a.rcvdsn.total <= s.datasize,
                        where + "rcvdsn " + std::to_string(a.rcvdsn.total) + " beyond datasize " +
                            std::to_string(s.datasize));
                require(a.rcvdsn.total <= s.sentsn.total,
                        where + "rcvdsn " + std::to_string(a.rcvdsn.total) +
                            " beyond what was sent, " + std::to_string(s.sentsn.total));
                break;
            }
            case AppKind::UdpSnk: {
                const AppModel& s = n.apps[id - 2];
                grows(a.rcvdsize, get_rcvdsize(n.handle, id), "rcvdsize");
                int hsn = get_rcvdsn(n.handle, id);
                require(a.rcvdsize.total <= s.sentsize.total, where + "received more than sent");
                require(hsn >= 0 && hsn <= s.sentsn.total, where + "rcvdsn outside what was sent");
                break;
            }
        }
    }

    // The getters, addressed with any id: absent ids and the wrong kind of
    // application fail with their message, every other read succeeds.
    void getter(int which) {
        NetModel* n = pickNet();
        velk2_network* h = n ? n->handle : nullptr;
        std::string out;
        if (which < 3) {
            int id = pickLink(n);
            bool present = n != nullptr && id >= 1 && id <= static_cast<int>(n->links.size());
            const char* fn = which == 0 ? "get_inbuffsize" : which == 1 ? "get_arrivedsize"
                                                                         : "get_droppedsize";
            double r = captured(out, [&]() -> double {
                if (which == 0) return get_inbuffsize(h, id);
                if (which == 1) return get_arrivedsize(h, id);
                return get_droppedsize(h, id);
            });
            checkWrapped(fn, !present, false, out);
            require(present || r == -1.0, std::string(fn) + " returned " + std::to_string(r));
            if (!present) {
                std::string msg = n == nullptr ? "null network"
                                               : "link " + std::to_string(id) + " not present";
                require(out == std::string("API ERROR: ") + fn + ": " + msg + "\n",
                        std::string(fn) + " message: " + out);
            }
            return;
        }
        int id = pickApp(n);
        const AppModel* a = appOf(n, id);
        static const char* const names[] = {"get_sentsize", "get_rcvdsize", "get_sentsn",
                                            "get_ackdsn",   "get_cwsize",   "get_rcvdsn"};
        int g = which - 3;
        const char* fn = names[g];
        int r = captured(out, [&] {
            switch (g) {
                case 0: return get_sentsize(h, id);
                case 1: return get_rcvdsize(h, id);
                case 2: return get_sentsn(h, id);
                case 3: return get_ackdsn(h, id);
                case 4: return get_cwsize(h, id);
                default: return get_rcvdsn(h, id);
            }
        });
        std::string why;  // the expected message, empty when the read must succeed
        if (n == nullptr) {
            why = "null network";
        } else if (a == nullptr) {
            why = "app " + std::to_string(id) + " not present";
        } else {
            bool src = a->kind == AppKind::TcpSrc || a->kind == AppKind::UdpSrc;
            bool tcpsrc = a->kind == AppKind::TcpSrc;
            const char* reject = nullptr;
            if ((g == 0 || g == 2) && !src) reject = " is not a src";
            if ((g == 1 || g == 5) && src) reject = " is not a snk";
            if ((g == 3 || g == 4) && !tcpsrc) reject = " is not a tcp src";
            if (reject != nullptr) why = "app " + std::to_string(id) + reject;
        }
        checkWrapped(fn, !why.empty(), false, out);
        if (!why.empty()) {
            require(r == -1, std::string(fn) + " failed with " + std::to_string(r));
            require(out == std::string("API ERROR: ") + fn + ": " + why + "\n",
                    std::string(fn) + " message: " + out);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every input starts from the same random sequence, so that a find replays.
    set_randomseed(nullptr, 0);
    Reader in(data, size);
    Session session(in);
    session.run();
    return 0;
}
