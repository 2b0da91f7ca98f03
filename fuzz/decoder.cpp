#include "decoder.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <iterator>
#include <utility>

namespace {

// The calls an opcode byte selects, taken modulo the table's size; the
// common calls have more than one entry.
enum class Op {
    Create, Delete, AddNode, AddLink, SetRoutes, PrintRoute, PrintTable, AddTcp, AddTcpWithRoute,
    AddUdp, AddUdpWithRoute, AddAppdata, Seed, Step, Get
};

constexpr Op OPS[] = {Op::Create,     Op::Delete,     Op::AddNode,         Op::AddLink,
                      Op::AddLink,    Op::SetRoutes,  Op::PrintRoute,      Op::PrintTable,
                      Op::AddTcp,     Op::AddTcpWithRoute, Op::AddUdp,     Op::AddUdpWithRoute,
                      Op::AddAppdata, Op::Seed,       Op::Step,            Op::Step,
                      Op::Step,       Op::Step,       Op::Get,             Op::Get,
                      Op::Get,        Op::Get,        Op::Get,             Op::Get};

const int SPECIALINTS[] = {INT_MIN, INT_MIN + 1, -1000, -1, 0, 1, 999, 1000, 1001,
                           INT_MAX - 1000, INT_MAX - 999, INT_MAX, 2500, 100, -2, 3};

const double SPECIALDOUBLES[] = {
    NAN, INFINITY, -INFINITY, 0.0, -0.0, -1.0, 4.9406564584124654e-324, 1e-310,
    DBL_MIN, DBL_MAX, -DBL_MAX, 1e300, 1e-300, 0.03, 0.029999999999999999, 0.05,
    0.04, 1e-5, 1.0, 1e9, 2147483647.0, 0.5};

// delete_network runs only when the byte after the network is below this.
constexpr uint8_t DELETEBELOW = 0x20;

}  // namespace

Call Decoder::next() {
    switch (OPS[in_.byte() % std::size(OPS)]) {
        case Op::Create: return CreateNetwork{};
        case Op::Delete: {
            const int slot = net();
            if (slot < 0 || in_.byte() >= DELETEBELOW) return NoCall{};
            return DeleteNetwork{slot};
        }
        case Op::AddNode: {
            const int slot = net();
            return AddNode{slot, integer(IKind::Node, slot)};
        }
        case Op::AddLink: return addLink(net());
        case Op::SetRoutes: return SetDefaultRoutes{net()};
        case Op::PrintRoute: {
            const int slot = net();
            const int src = integer(IKind::Node, slot);
            return PrintDefaultRoute{slot, src, integer(IKind::Node, slot)};
        }
        case Op::PrintTable: {
            const int slot = net();
            return PrintRoutingTable{slot, integer(IKind::Node, slot)};
        }
        case Op::AddTcp: return addTcp(net());
        case Op::AddTcpWithRoute: return addTcpWithRoute(net());
        case Op::AddUdp: return addUdp(net());
        case Op::AddUdpWithRoute: return addUdpWithRoute(net());
        case Op::AddAppdata: {
            const int slot = net();
            const int id = appId(slot);
            return AddAppdata{slot, id, integer(IKind::Size, slot)};
        }
        case Op::Seed: {
            const int slot = net();
            return SetRandomseed{slot, integer(IKind::Any, slot)};
        }
        case Op::Step: {
            const int slot = net();
            return Step{slot, 1 + in_.byte() % MAXSTEPRUN};
        }
        case Op::Get: return get(static_cast<Getter>(in_.byte() % GETTERCOUNT));
    }
    return NoCall{};
}

// Braced initialisers evaluate in order, so each record below reads its
// arguments in the order of the C signature.

AddLink Decoder::addLink(int slot) {
    return AddLink{.slot = slot,
                   .src = integer(IKind::Node, slot),
                   .dst = integer(IKind::Node, slot),
                   .srvrate = real(DKind::Rate, slot),
                   .srvcvsq = real(DKind::Cvsq, slot),
                   .buffersize = integer(IKind::Size, slot),
                   .propdelay = real(DKind::Delay, slot),
                   .linkcost = integer(IKind::Cost, slot)};
}

AddTcp Decoder::addTcp(int slot) {
    // Mostly the three variants and -1; now and then any int.
    int srctype = integer(IKind::Any, slot) % 5 - 1;
    if (in_.byte() >= 0xE0) srctype = integer(IKind::Any, slot);
    return AddTcp{.slot = slot,
                  .srctype = srctype,
                  .src = integer(IKind::Node, slot),
                  .snk = integer(IKind::Node, slot),
                  .starttime = real(DKind::Start, slot),
                  .datasize = integer(IKind::Size, slot)};
}

AddTcpWithRoute Decoder::addTcpWithRoute(int slot) {
    return AddTcpWithRoute{.slot = slot,
                           .srctype = integer(IKind::Any, slot) % 4,
                           .fpath = path(slot),
                           .rpath = path(slot),
                           .starttime = real(DKind::Start, slot),
                           .datasize = integer(IKind::Size, slot)};
}

AddUdp Decoder::addUdp(int slot) {
    return AddUdp{.slot = slot,
                  .src = integer(IKind::Node, slot),
                  .snk = integer(IKind::Node, slot),
                  .srcrate = real(DKind::Rate, slot),
                  .starttime = real(DKind::Start, slot),
                  .datasize = integer(IKind::Size, slot)};
}

AddUdpWithRoute Decoder::addUdpWithRoute(int slot) {
    return AddUdpWithRoute{.slot = slot,
                           .path = path(slot),
                           .srcrate = real(DKind::Rate, slot),
                           .starttime = real(DKind::Start, slot),
                           .datasize = integer(IKind::Size, slot)};
}

Get Decoder::get(Getter g) {
    const int slot = net();
    return Get{g, slot, readsLink(g) ? linkId(slot) : appId(slot)};
}

// The network a call addresses: a live one, or a null handle (a byte of
// 0xF0 and above, or a slot not created yet), so that null handles are
// exercised too.
int Decoder::net() {
    const uint8_t b = in_.byte();
    const int slot = b % MAXNETS;
    if (b >= 0xF0 || nets_[slot].handle == nullptr) return -1;
    return slot;
}

int Decoder::integer(IKind kind, int slot) {
    const uint8_t s = in_.byte();
    if (s < 0x70) {
        switch (kind) {
            case IKind::Node: return s % 16 - 3;
            case IKind::Size: return (s % 64 + 1) * 1000;
            case IKind::Cost: return s % 8 + 1;
            case IKind::Any: return s % 16;
        }
    }
    if (s < 0x90) return SPECIALINTS[s % std::size(SPECIALINTS)];
    const NetModel* n = model(slot);
    if (s < 0xD0 && n != nullptr && !n->nodes.empty()) return n->nodes[s % n->nodes.size()];
    if (s < 0xE0) return (s % 16) * 100000;
    return in_.raw<int32_t>();
}

double Decoder::real(DKind kind, int slot) {
    const uint8_t s = in_.byte();
    if (s < 0x80) {
        const double f = 1 + s % 32;
        const NetModel* n = model(slot);
        switch (kind) {
            case DKind::Rate: return f * 25000;
            case DKind::Cvsq: return f * 0.1;
            case DKind::Delay: return MINPROPDELAY + (s % 32) * 0.002;
            case DKind::Start: return (n != nullptr ? n->curtime : 0) + (s % 32) * 0.05;
        }
    }
    if (s < 0xF0) return SPECIALDOUBLES[s % std::size(SPECIALDOUBLES)];
    return in_.raw<double>();
}

// A node-id array of up to MAXPATH entries (or null), and the length passed
// with it: never beyond the entries, but possibly shorter, negative or
// absurd when the array is null.
Path Decoder::path(int slot) {
    const uint8_t b = in_.byte();
    const int count = b % (MAXPATH + 1);
    Path p;
    for (int i = 0; i < count; ++i) p.ids.push_back(integer(IKind::Node, slot));
    const uint8_t l = in_.byte();
    if (l < 0xC0)
        p.len = count;
    else if (l < 0xE0)
        p.len = count == 0 ? 0 : l % (count + 1);
    else
        p.len = SPECIALINTS[l % std::size(SPECIALINTS)];
    p.null = b >= 0xF0;
    if (!p.null) p.len = std::min(p.len, count);  // a host never passes more than it has
    return p;
}

// An app id: mostly one that exists, sometimes any int.
int Decoder::appId(int slot) {
    const uint8_t s = in_.byte();
    const NetModel* n = model(slot);
    if (s < 0xC0 && n != nullptr && !n->apps.empty()) return 1 + s % n->apps.size();
    return integer(IKind::Any, slot);
}

// A link id, the same way.
int Decoder::linkId(int slot) {
    const uint8_t s = in_.byte();
    const NetModel* n = model(slot);
    if (s < 0xC0 && n != nullptr && !n->links.empty()) return 1 + s % n->links.size();
    return integer(IKind::Any, slot);
}
