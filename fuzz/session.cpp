/*
 * Replays one decoded input against the library and checks the answers. run() hands each decoded
 * call to the make() overload of its type, which typically runs the library function with its
 * output captured, traces it, and compares result and text with the NetModel of the slot.
 * Successful additions are then recorded in that model. The decoder reads the same nets_ array to
 * choose later arguments, so a model that lags behind the library skews the rest of the input.
 * Slot -1 means a null handle: net() and handle() both give null for it.
 */
#include "session.h"

#include <climits>
#include <variant>

// Bounds that keep one input within milliseconds.
constexpr int MAXCALLS = 300;
constexpr int MAXSTEPS = 150;  // update_network calls per input, all networks together

// Networks the input left open are deleted through destroy(), so these calls are traced and
// checked for output too. The members are still alive while this body runs.
Session::~Session() {
    for (int slot = 0; slot < MAXNETS; ++slot)
        if (nets_[slot].handle != nullptr) destroy(slot);
}

void Session::run() {
    // done() is asked only between calls, so a call whose bytes run out halfway is still made,
    // with zeros for the rest.
    for (int calls = 0; calls < MAXCALLS && !decoder_.done(); ++calls)
        std::visit([this](const auto& c) { make(c); }, decoder_.next());
}

// Into the first free slot, if any.
void Session::make(const CreateNetwork&) {
    // With every slot taken the loop falls through: no library call, no trace line.
    for (int slot = 0; slot < MAXNETS; ++slot) {
        NetModel& n = nets_[slot];
        if (n.handle != nullptr) continue;
        // The reset has to come before the handle is stored, as it would wipe the handle.
        n = NetModel();
        counters_[slot] = CounterCheck();
        std::string out;
        n.handle = capture_.run(out, [] { return create_network(); });
        // arg() has no overload for a pointer, so the trace shows 0 rather than the handle.
        trace_.call("create_network", slot, {}, 0);
        require(n.handle != nullptr, "create_network returned null");
        checkSilent("create_network", out, false);
        return;
    }
}

void Session::make(const DeleteNetwork& c) { destroy(c.slot); }

// Needs a slot of 0 or more, since nets_ is indexed here without the test for -1 that net() and
// handle() make.
void Session::destroy(int slot) {
    velk2_network* h = nets_[slot].handle;
    checkSilent("delete_network", capture_.printed([h] { delete_network(h); }), false);
    trace_.call("delete_network", slot, {}, 0);
    // Clearing the handle frees the slot for the next CreateNetwork and keeps the destructor from
    // deleting the same network twice.
    nets_[slot] = NetModel();
    counters_[slot] = CounterCheck();
}

void Session::make(const AddNode& c) {
    NetModel* n = net(c.slot);
    // A call over the model's allowance is dropped before it reaches the library and leaves no
    // trace line. Null-handle calls have no model and are not rationed.
    if (n != nullptr && !n->takeNodeCall()) return;
    std::string out;
    const int r = capture_.run(out, [&] { return add_node(handle(c.slot), c.id); });
    // Traced ahead of the checks, so the call is already on record if one of them fails.
    trace_.call("add_node", c.slot, {arg(c.id)}, r);
    checkWrapped("add_node", r < 0, r == -2, out);
    if (n == nullptr) {
        require(r == -1, "add_node on a null handle did not fail");
        return;
    }
    require(r == 0 || r == -1 || r == -2, "add_node returned " + std::to_string(r));
    // Tests both directions: an accepted id must give 0, any other must not. Adding id 7 twice has
    // to return 0 and then a negative value.
    require((r == 0) == n->accepts(c), "add_node of id " + std::to_string(c.id) + " returned " +
                                           std::to_string(r));
    if (r == 0) n->added(c);
}

void Session::make(const AddLink& c) {
    NetModel* n = net(c.slot);
    if (n != nullptr && !n->takeLinkCall()) return;
    std::string out;
    const int r = capture_.run(out, [&] {
        return add_link(handle(c.slot), c.src, c.dst, c.srvrate, c.srvcvsq, c.buffersize,
                        c.propdelay, c.linkcost);
    });
    trace_.call("add_link", c.slot, {arg(c.src), arg(c.dst), arg(c.srvrate), arg(c.srvcvsq),
                                     arg(c.buffersize), arg(c.propdelay), arg(c.linkcost)}, r);
    checkWrapped("add_link", r < 0, r == -2, out);
    if (n == nullptr) {
        require(r == -1, "add_link on a null handle did not fail");
        return;
    }
    // The model must be asked before added() records the link, because a second link for the same
    // ordered pair is invalid.
    if (!n->accepts(c)) {
        require(r == -1, "add_link accepted invalid arguments: " + out);
        return;
    }
    require(r > 0, "add_link refused valid arguments: " + out);
    require(r == n->nextLinkId(), "add_link handed out id " + std::to_string(r));
    n->added(c);
}

// Needs no branch for a null handle: the library does nothing with one, so silence is expected
// either way.
void Session::make(const SetDefaultRoutes& c) {
    velk2_network* h = handle(c.slot);
    checkSilent("set_default_routes", capture_.printed([h] { set_default_routes(h); }), false);
    trace_.call("set_default_routes", c.slot, {}, 0);
}

void Session::make(const PrintDefaultRoute& c) {
    std::string out;
    const int r = capture_.run(
        out, [&] { return print_default_route(handle(c.slot), c.src, c.dst); });
    trace_.call("print_default_route", c.slot, {arg(c.src), arg(c.dst)}, r);
    // -1 can also mean a route that stops short, with the route text printed, so this call has its
    // own checker instead of checkWrapped().
    checkRoutePrint(net(c.slot), c, r, out);
}

void Session::make(const PrintRoutingTable& c) {
    std::string out;
    const int r = capture_.run(out, [&] { return print_routingtable(handle(c.slot), c.id); });
    trace_.call("print_routingtable", c.slot, {arg(c.id)}, r);
    checkTablePrint(net(c.slot), c, r, out);
}

bool Session::connectionBudget(int slot) {
    NetModel* n = net(slot);
    return n == nullptr || n->takeConnectionCall();
}

// Common checks of the four connection calls. A call that the arguments
// alone condemn must fail; a success hands out the next two app ids.
void Session::connected(const char* fn, int slot, int r, const std::string& out, bool condemned,
                        AppKind source, int datasize) {
    checkWrapped(fn, r < 0, r == -2, out);
    NetModel* n = net(slot);
    if (n == nullptr) {
        require(r == -1, std::string(fn) + " on a null handle did not fail");
        return;
    }
    if (condemned) require(r < 0, std::string(fn) + " accepted invalid arguments");
    // A refusal without condemned arguments is accepted, because it can depend on more than the
    // arguments: add_tcp fails, for instance, while the default routes do not connect the two
    // nodes.
    if (r < 0) return;
    // Only the source's id is returned; the sink's is one more. If nextAppId() gives 5, r must be
    // 5 and the sink is 6.
    require(r == n->nextAppId(), std::string(fn) + " handed out id " + std::to_string(r));
    n->addedConnection(source, datasize);
}

void Session::make(const AddTcp& c) {
    if (!connectionBudget(c.slot)) return;
    std::string out;
    const int r = capture_.run(out, [&] {
        return add_tcp(handle(c.slot), c.srctype, c.src, c.snk, c.starttime, c.datasize);
    });
    trace_.call("add_tcp", c.slot, {arg(c.srctype), arg(c.src), arg(c.snk), arg(c.starttime),
                                    arg(c.datasize)}, r);
    const NetModel* n = net(c.slot);
    // condemns() is evaluated before connected() runs, so it judges the model as it was before
    // this connection was added.
    connected("add_tcp", c.slot, r, out, n != nullptr && n->condemns(c), AppKind::TcpSrc,
              c.datasize);
}

void Session::make(const AddTcpWithRoute& c) {
    if (!connectionBudget(c.slot)) return;
    std::string out;
    const int r = capture_.run(out, [&] {
        return add_tcp_with_route(handle(c.slot), c.srctype, c.fpath.data(), c.fpath.len,
                                  c.rpath.data(), c.rpath.len, c.starttime, c.datasize);
    });
    // The lengths are traced as arguments of their own, since a null array prints as NULL and
    // would not show the length passed with it.
    trace_.call("add_tcp_with_route", c.slot, {arg(c.srctype), arg(c.fpath), arg(c.fpath.len),
                                               arg(c.rpath), arg(c.rpath.len), arg(c.starttime),
                                               arg(c.datasize)}, r);
    const NetModel* n = net(c.slot);
    connected("add_tcp_with_route", c.slot, r, out, n != nullptr && n->condemns(c), AppKind::TcpSrc,
              c.datasize);
}

void Session::make(const AddUdp& c) {
    if (!connectionBudget(c.slot)) return;
    std::string out;
    const int r = capture_.run(out, [&] {
        return add_udp(handle(c.slot), c.src, c.snk, c.srcrate, c.starttime, c.datasize);
    });
    trace_.call("add_udp", c.slot, {arg(c.src), arg(c.snk), arg(c.srcrate), arg(c.starttime),
                                    arg(c.datasize)}, r);
    const NetModel* n = net(c.slot);
    connected("add_udp", c.slot, r, out, n != nullptr && n->condemns(c), AppKind::UdpSrc,
              c.datasize);
}

void Session::make(const AddUdpWithRoute& c) {
    if (!connectionBudget(c.slot)) return;
    std::string out;
    const int r = capture_.run(out, [&] {
        return add_udp_with_route(handle(c.slot), c.path.data(), c.path.len, c.srcrate,
                                  c.starttime, c.datasize);
    });
    trace_.call("add_udp_with_route", c.slot, {arg(c.path), arg(c.path.len), arg(c.srcrate),
                                               arg(c.starttime), arg(c.datasize)}, r);
    const NetModel* n = net(c.slot);
    connected("add_udp_with_route", c.slot, r, out, n != nullptr && n->condemns(c), AppKind::UdpSrc,
              c.datasize);
}

void Session::make(const AddAppdata& c) {
    std::string out;
    const int r = capture_.run(out, [&] { return add_appdata(handle(c.slot), c.id, c.size); });
    trace_.call("add_appdata", c.slot, {arg(c.id), arg(c.size)}, r);
    checkWrapped("add_appdata", r == -1, false, out);
    NetModel* n = net(c.slot);
    if (n == nullptr) {
        require(r == -1, "add_appdata on a null handle did not fail");
        return;
    }
    if (n->condemns(c)) {
        require(r == -1, "add_appdata accepted app " + std::to_string(c.id) + " with size " +
                             std::to_string(c.size));
        return;
    }
    if (r == -1) return;
    // Must run before added(), which changes the total being compared. 2000000000 + 1000000000
    // bytes no longer fit an int, so the library reports 2147483647. The message is built on
    // success as well, so n->app(c.id) has to exist here.
    require(r == n->appdataResult(c), "add_appdata returned " + std::to_string(r) + " after " +
                                          std::to_string(n->app(c.id)->datasize) + " + " +
                                          std::to_string(c.size));
    n->added(c);
}

void Session::make(const SetRandomseed& c) {
    velk2_network* h = handle(c.slot);
    const int seed = c.seed;
    checkSilent("set_randomseed", capture_.printed([h, seed] { set_randomseed(h, seed); }), false);
    trace_.call("set_randomseed", c.slot, {arg(c.seed)}, 0);
}

void Session::make(const Step& c) {
    NetModel* n = net(c.slot);
    // One call is made whatever c.count says, and it does not use up steps_.
    if (n == nullptr) {
        std::string out;
        const double t = capture_.run(out, [] { return update_network(nullptr); });
        trace_.call("update_network", c.slot, {}, t);
        require(t == -1.0, "update_network on a null handle returned " + std::to_string(t));
        checkSilent("update_network", out, false);
        return;
    }
    // Both limits apply to each step: with steps_ at 147 and a count of 8, three steps run and the
    // rest are dropped.
    for (int i = 0; i < c.count && steps_ < MAXSTEPS; ++i, ++steps_) {
        std::string out;
        velk2_network* h = n->handle;
        const double t = capture_.run(out, [h] { return update_network(h); });
        trace_.call("update_network", c.slot, {}, t);
        checkSilent("update_network", out, true);
        n->stepped();
        // Compared without tolerance, so the model's clock must reach the same double as the
        // library's. stepped() has to come first, as it moves the model on to the time expected
        // here.
        require(t == n->curtime, "clock at " + std::to_string(t) + ", expected " +
                                     std::to_string(n->curtime));
        const std::string read = capture_.printed([&] { counters_[c.slot].afterStep(*n); });
        require(read.empty(), "a counter read after a step printed: " + read);
    }
}

// The getters, addressed with any id: absent ids and the wrong kind of
// application fail with their message, every other read succeeds.
void Session::make(const Get& c) {
    velk2_network* h = handle(c.slot);
    // The expected refusal is worked out from the model alone, before the library is asked.
    const std::string why = getterRefusal(net(c.slot), c);
    const char* fn = name(c.getter);
    std::string out;
    if (readsLink(c.getter)) {
        // The explicit return type lets the int of get_inbuffsize and the doubles of the other two
        // share one lambda; a double holds any 32-bit int exactly.
        const double r = capture_.run(out, [&]() -> double {
            if (c.getter == Getter::Inbuffsize) return get_inbuffsize(h, c.id);
            if (c.getter == Getter::Arrivedsize) return get_arrivedsize(h, c.id);
            return get_droppedsize(h, c.id);
        });
        trace_.call(fn, c.slot, {arg(c.id)}, r);
        checkGetter(fn, why, r, out);
        return;
    }
    const int r = capture_.run(out, [&] {
        switch (c.getter) {
            case Getter::Sentsize: return get_sentsize(h, c.id);
            case Getter::Rcvdsize: return get_rcvdsize(h, c.id);
            case Getter::Sentsn: return get_sentsn(h, c.id);
            case Getter::Ackdsn: return get_ackdsn(h, c.id);
            case Getter::Cwsize: return get_cwsize(h, c.id);
            // A getter added to the enum without a case here would be answered by get_rcvdsn under
            // its own name.
            default: return get_rcvdsn(h, c.id);
        }
    });
    trace_.call(fn, c.slot, {arg(c.id)}, r);
    checkGetter(fn, why, r, out);
}
