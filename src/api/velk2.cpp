// The exported C functions: look the object up, forward, and turn a failure
// into one printed line and a negative return value. Nothing is thrown
// across the C boundary: a C host cannot catch it.

#include "velk2.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iostream>
#include <new>
#include <string_view>

#include "network/network.h"

namespace {

// Takes a view, not a string: printing the allocation line must not allocate.
void printError(const char* prefix, const char* fn, std::string_view msg) {
    // The flush in std::endl matters: the Python side points file descriptor 1 elsewhere only
    // during the call, and a line still sitting in the stream's buffer would miss the capture. It
    // also recognises errors by these prefixes, so they must match the ones in pynetwork.cpp.
    std::cout << prefix << fn << ": " << msg << std::endl;
}

// Runs op on the network behind the handle. An API error (or a null handle)
// prints its line and yields apiError; running out of memory prints the
// allocation line and yields mallocError.
template <typename R, typename Op>
R wrap(const char* fn, velk2_network* handle, R apiError, R mallocError, Op op) {
    try {
        // Thrown inside the try block so that a null handle takes the same path as any other API
        // error.
        if (handle == nullptr) throw VelkApiException("null network");
        // The cast is unchecked: the handle must come from create_network and must not have been
        // deleted yet.
        return op(*static_cast<Network*>(handle));
    } catch (const VelkApiException& e) {
        printError("API ERROR: ", fn, e.msg);
        return apiError;
    } catch (const VelkMallocException& e) {
        printError("MALLOC ERROR: ", fn, e.msg);
        return mallocError;
    } catch (const std::bad_alloc&) {
        // Catches allocation failures that op did not turn into a VelkMallocException. They carry
        // no msg, so the fixed text is used.
        printError("MALLOC ERROR: ", fn, MALLOC_FAILED);
        return mallocError;
    } catch (...) {
        printError("API ERROR: ", fn, "unexpected failure");
        return apiError;
    }
}

// For calls that change the network: -1 means rejected, -2 out of memory. The Python side tells
// the two apart by the printed prefix, not by the number.
template <typename Op>
int wrapBuild(const char* fn, velk2_network* handle, Op op) {
    return wrap(fn, handle, -1, -2, op);
}

// Both kinds of failure give the same value, so only the printed line separates them. R is deduced
// from apiError: a getter returning double must pass -1.0, since a plain -1 would make R an int
// and cut off the fraction.
template <typename R, typename Op>
R wrapQuery(const char* fn, velk2_network* handle, R apiError, Op op) {
    return wrap(fn, handle, apiError, apiError, op);
}

// Counts are 64-bit inside; an int getter reports them modulo 2^32, the way
// 32-bit sequence numbers and interface counters wrap.
int wrapped32(Seq v) { return static_cast<int>(static_cast<std::uint32_t>(v)); }

}  // namespace

extern "C" {

// Cannot use wrap, as there is no network yet. Whatever the constructor throws is reported as a
// failed allocation.
velk2_network* create_network(void) {
    try {
        return new Network();
    } catch (...) {
        printError("MALLOC ERROR: ", "create_network", MALLOC_FAILED);
        return nullptr;
    }
}

// The cast gives delete the real type, so that the destructor of Network runs. A null handle does
// nothing.
void delete_network(velk2_network* net) { delete static_cast<Network*>(net); }

int add_node(velk2_network* net, int nodeid) {
    return wrapBuild("add_node", net, [&](Network& n) { return n.addNode(nodeid); });
}

int add_link(velk2_network* net, int src, int dst, double srvrate, double srvcvsq, int buffersize,
             double propdelay, int linkcost) {
    return wrapBuild("add_link", net, [&](Network& n) {
        return n.addLink(src, dst, srvrate, srvcvsq, buffersize, propdelay, linkcost);
    });
}

// With no return value, the printed line is the only sign of a failure, and a null handle returns
// without even that. The 0 from the lambda just gives wrapBuild an int to return.
void set_default_routes(velk2_network* net) {
    if (net == nullptr) return;
    wrapBuild("set_default_routes", net, [](Network& n) {
        n.setDefaultRoutes();
        return 0;
    });
}

// The value comes from printDefaultRoute and may itself be -1, so a caller has to look for the
// error line to recognise a failure.
int print_default_route(velk2_network* net, int src, int dst) {
    return wrapQuery("print_default_route", net, -1,
                     [&](Network& n) { return n.printDefaultRoute(src, dst); });
}

int print_routingtable(velk2_network* net, int nodeid) {
    return wrapQuery("print_routingtable", net, -1, [&](Network& n) {
        n.printRoutingTable(nodeid);
        return 0;
    });
}

int add_tcp(velk2_network* net, int srctype, int src, int snk, double starttime, int datasize) {
    return wrapBuild("add_tcp", net, [&](Network& n) {
        return n.addTcp(srctype, src, snk, starttime, datasize);
    });
}

// The paths are forwarded as they came. An empty vector on the Python side arrives as length 0
// with a pointer that may be null.
int add_tcp_with_route(velk2_network* net, int srctype, const int* fpath, int flen,
                       const int* rpath, int rlen, double starttime, int datasize) {
    return wrapBuild("add_tcp_with_route", net, [&](Network& n) {
        return n.addTcpWithRoute(srctype, fpath, flen, rpath, rlen, starttime, datasize);
    });
}

int add_udp(velk2_network* net, int src, int snk, double srcrate, double starttime,
            int datasize) {
    return wrapBuild("add_udp", net, [&](Network& n) {
        return n.addUdp(src, snk, srcrate, starttime, datasize);
    });
}

int add_udp_with_route(velk2_network* net, const int* path, int len, double srcrate,
                       double starttime, int datasize) {
    return wrapBuild("add_udp_with_route", net, [&](Network& n) {
        return n.addUdpWithRoute(path, len, srcrate, starttime, datasize);
    });
}

// A total past INT_MAX reads as INT_MAX: a wrapped value could look like an error.
int add_appdata(velk2_network* net, int appid, int datasize) {
    return wrapQuery("add_appdata", net, -1, [&](Network& n) {
        // The comparison is made in Seq, before narrowing: a total of 3000000000 returns
        // 2147483647, where wrapping would give -1294967296.
        return static_cast<int>(std::min<Seq>(n.addAppData(appid, datasize), INT_MAX));
    });
}

// The handle is ignored and the setter is called without an object, so the seed is not tied to the
// network passed.
void set_randomseed(velk2_network*, int seed) { Network::setRandomSeed(seed); }

// A null handle gives -1.0 silently; other failures give -1.0 after printing their line.
double update_network(velk2_network* net) {
    if (net == nullptr) return -1.0;
    return wrap("update_network", net, -1.0, -1.0, [](Network& n) { return n.update(); });
}

int get_inbuffsize(velk2_network* net, int linkid) {
    return wrapQuery("get_inbuffsize", net, -1, [&](Network& n) {
        return static_cast<int>(n.linkCounters(linkid).inbuffsize);
    });
}

double get_arrivedsize(velk2_network* net, int linkid) {
    return wrapQuery("get_arrivedsize", net, -1.0,
                     [&](Network& n) { return n.linkCounters(linkid).arrivedsize; });
}

double get_droppedsize(velk2_network* net, int linkid) {
    return wrapQuery("get_droppedsize", net, -1.0,
                     [&](Network& n) { return n.linkCounters(linkid).droppedsize; });
}

// A count of 4294967295 reads as -1, the same as a failure, so the value alone does not prove an
// error. The other wrapped getters below share this.
int get_sentsize(velk2_network* net, int appid) {
    return wrapQuery("get_sentsize", net, -1,
                     [&](Network& n) { return wrapped32(n.appCounters(appid).sentSize()); });
}

int get_rcvdsize(velk2_network* net, int appid) {
    return wrapQuery("get_rcvdsize", net, -1,
                     [&](Network& n) { return wrapped32(n.appCounters(appid).rcvdSize()); });
}

int get_sentsn(velk2_network* net, int appid) {
    return wrapQuery("get_sentsn", net, -1,
                     [&](Network& n) { return wrapped32(n.appCounters(appid).sentSn()); });
}

int get_ackdsn(velk2_network* net, int appid) {
    return wrapQuery("get_ackdsn", net, -1,
                     [&](Network& n) { return wrapped32(n.appCounters(appid).ackdSn()); });
}

int get_cwsize(velk2_network* net, int appid) {
    return wrapQuery("get_cwsize", net, -1,
                     [&](Network& n) { return wrapped32(n.appCounters(appid).cwSize()); });
}

int get_rcvdsn(velk2_network* net, int appid) {
    return wrapQuery("get_rcvdsn", net, -1,
                     [&](Network& n) { return wrapped32(n.appCounters(appid).rcvdSn()); });
}

}  // extern "C"
