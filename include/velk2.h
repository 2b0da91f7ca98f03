/*
 * velk2: a flow-level packet network simulator in fixed time steps.
 *
 * A host builds nodes and unidirectional links, adds UDP and TCP
 * connections, advances simulated time one step per update_network() call
 * and reads per-link and per-connection counters between steps.
 *
 * Units: time in seconds of simulated time, sizes in bytes, rates in bytes
 * per second. Sequence numbers count payload bytes; a packet carries 1000 of
 * them and costs 1024 bytes on the wire.
 *
 * Errors: a failing call prints exactly one line on standard output,
 * "API ERROR: <function>: <message>" for a bad argument or state, or
 * "MALLOC ERROR: <function>: memory alloc failed" when memory ran out, and
 * returns -1 (API error) or -2 (allocation failure); the two double getters
 * return -1.0. A failed call leaves the network as it was.
 *
 * Null handle: every function that prints errors reports a null handle as
 * "API ERROR: <function>: null network" and returns its API error value.
 * set_randomseed ignores the handle; set_default_routes and delete_network
 * do nothing with a null handle; update_network prints nothing and returns
 * -1.0.
 *
 * No function lets an exception out. Running out of memory inside
 * create_network prints "MALLOC ERROR: create_network: memory alloc failed"
 * and returns NULL; inside set_default_routes it prints its line and leaves
 * every route table as it was; inside update_network it prints its line,
 * returns -1.0 and leaves the clock where it was.
 *
 * Counters: sizes and sequence numbers are 64-bit inside, so a connection
 * may carry any amount. The int getters report them modulo 2^32 as a signed
 * 32-bit number, the way 32-bit TCP sequence numbers and interface counters
 * wrap: a host that reads a getter at least once per 2^31 bytes of change
 * rebuilds the full value from the differences.
 *
 * Threads: none are started unless VELK2_THREADS asks for them (see
 * docs/architecture.md). Calls for one network come one at a time, except
 * that the get_ functions, which only read, may be called from several
 * threads at once while no other call for that network runs (a host reading
 * many connections after a step). All networks of a process share standard output and one random
 * stream, the one set_randomseed() seeds. Networks stepped one after the
 * other in one thread are reproducible: the same seed and the same calls
 * give the same results. Networks stepped on different threads at once are
 * safe (each draw takes the stream's lock) but not reproducible: they draw
 * from the one stream in whatever order the threads reach it.
 */
#ifndef VELK2_H
#define VELK2_H

#define VELK2_VERSION_MAJOR 0
#define VELK2_VERSION_MINOR 1
#define VELK2_VERSION_PATCH 0

/* The srctype values of add_tcp and add_tcp_with_route. */
#define VELK2_TCP_NEWRENO 0 /* partial acknowledgements resend the next hole */
#define VELK2_TCP_RENO 1    /* recovery ends with the first new acknowledgement */
#define VELK2_TCP_TAHOE 2   /* no fast recovery: back to one packet, go back and resend */

#if defined(VELK2_BUILDING)
#define VELK2_API __attribute__((visibility("default")))
#else
#define VELK2_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque network handle: valid from create_network() until delete_network(). */
typedef void velk2_network;

/* Creates an empty network; its time step starts at 0.05 s and its clock at 0. */
VELK2_API velk2_network* create_network(void);

/* Destroys the network and everything it owns; the handle is invalid afterwards. */
VELK2_API void delete_network(velk2_network* net);

/* Adds a node with the caller-chosen id (any int, each used once). Returns 0. */
VELK2_API int add_node(velk2_network* net, int nodeid);

/* Adds the unidirectional link src -> dst and returns its id (1, 2, ...).
 * srvrate: service rate, bytes/s (> 0, finite); srvcvsq: squared coefficient
 * of variation of the service time (> 0, finite); buffersize: bytes (> 0);
 * propdelay: seconds (>= 0.03, finite; the network's time step becomes the
 * smallest propdelay, at most 0.05); linkcost: routing cost (>= 1). At most
 * one link per ordered pair of nodes.
 * Links are stepped in creation order: a link created after the link that
 * feeds it reads that link's deliveries in the same step, a link created
 * before it one step later. Create the links of a path in path order (data
 * and acknowledgement paths alike) so that no hop adds a step of delay. */
VELK2_API int add_link(velk2_network* net, int src, int dst, double srvrate, double srvcvsq,
                       int buffersize, double propdelay, int linkcost);

/* Recomputes every node's least-cost route table from the current links.
 * Links and nodes added later are not routed until it runs again. */
VELK2_API void set_default_routes(velk2_network* net);

/* Prints "Default route from node <src> to node <dst>:  " and the links of
 * the route. Returns 0 if the route reaches dst, -1 if it stops short. */
VELK2_API int print_default_route(velk2_network* net, int src, int dst);

/* Prints the route table of a node, one line per reachable destination. Returns 0. */
VELK2_API int print_routingtable(velk2_network* net, int nodeid);

/* Adds a TCP connection from node src to node snk over the default routes
 * (both directions must be routed). srctype: VELK2_TCP_NEWRENO (0),
 * VELK2_TCP_RENO (1) or VELK2_TCP_TAHOE (2); values above 2 are rejected.
 * starttime: seconds, not before the current time; datasize: bytes to send,
 * a positive multiple of 1000. Returns the source's app id; the sink's is
 * that id + 1. */
VELK2_API int add_tcp(velk2_network* net, int srctype, int src, int snk, double starttime,
                      int datasize);

/* As add_tcp, over explicit routes: fpath (flen node ids) from source to
 * sink, rpath (rlen node ids) from sink back to source, each at least two
 * nodes. The arrays are read during the call and not kept. */
VELK2_API int add_tcp_with_route(velk2_network* net, int srctype, const int* fpath, int flen,
                                 const int* rpath, int rlen, double starttime, int datasize);

/* Adds a UDP connection from node src to node snk over the default routes.
 * srcrate: payload bytes/s (> 0, finite); starttime: seconds, not before the current
 * time; datasize: bytes (> 0; a trailing partial packet is not sent).
 * Returns the source's app id; the sink's is that id + 1. */
VELK2_API int add_udp(velk2_network* net, int src, int snk, double srcrate, double starttime,
                      int datasize);

/* As add_udp, over the explicit route path (len node ids, at least two),
 * read during the call and not kept. */
VELK2_API int add_udp_with_route(velk2_network* net, const int* path, int len, double srcrate,
                                 double starttime, int datasize);

/* Adds datasize bytes (a positive multiple of 1000) to what a TCP source
 * has to send; the total may grow past INT_MAX. Returns the source's new
 * total, or INT_MAX once the total no longer fits an int. */
VELK2_API int add_appdata(velk2_network* net, int appid, int datasize);

/* Seeds the process-wide random stream used by the link engine, shared by
 * every network of the process (see Threads above). */
VELK2_API void set_randomseed(velk2_network* net, int seed);

/* Runs one time step and returns the current time after it, in seconds. */
VELK2_API double update_network(velk2_network* net);

/* Bytes in the link's buffer after the last step, truncated to an int. */
VELK2_API int get_inbuffsize(velk2_network* net, int linkid);
/* Wire bytes that arrived at the link during the last step: 0 after a step
 * without arrivals, and for a link no connection crosses. */
VELK2_API double get_arrivedsize(velk2_network* net, int linkid);
/* Wire bytes the link dropped during the last step: 0 after a step without
 * arrivals, and for a link no connection crosses. */
VELK2_API double get_droppedsize(velk2_network* net, int linkid);

/* Sequence bytes a source has emitted so far, retransmissions included;
 * modulo 2^32 (see Counters above). */
VELK2_API int get_sentsize(velk2_network* net, int appid);
/* Sequence bytes a sink has received so far, duplicates included; modulo 2^32. */
VELK2_API int get_rcvdsize(velk2_network* net, int appid);
/* Highest sequence number a source has sent (one past the last byte);
 * modulo 2^32. */
VELK2_API int get_sentsn(velk2_network* net, int appid);
/* Cumulative acknowledgement of a TCP source; modulo 2^32. */
VELK2_API int get_ackdsn(velk2_network* net, int appid);
/* Congestion window of a TCP source in bytes, truncated toward zero; modulo 2^32. */
VELK2_API int get_cwsize(velk2_network* net, int appid);
/* TCP sink: in-order received sequence number; UDP sink: end of the last
 * chunk received; modulo 2^32. */
VELK2_API int get_rcvdsn(velk2_network* net, int appid);

#ifdef __cplusplus
}
#endif

#endif /* VELK2_H */
