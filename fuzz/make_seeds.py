#!/usr/bin/env python3
"""Writes the seed corpus of capi_fuzzer into fuzz/corpus.

Each seed is a small scenario in the fuzzer's input format (fuzz/README.md):
topologies that carry traffic, congestion with drops, the three TCP
variants, explicit routes, several networks, and bad arguments.
"""
import os
import struct

OP = dict(create=0, delete=1, node=2, link=3, routes=5, proute=6, ptable=7, tcp=8, tcpr=9,
          udp=10, udpr=11, appdata=12, seed=13, step=14, getter=18)


def node(v):         # node id -3..12
    return bytes([v + 3])


def size(k):         # k * 1000 bytes, k = 1..64
    return bytes([k - 1])


def sel(n):          # a small selector 0..15 (costs, srctypes, ids)
    return bytes([n])


def special_int(i):  # entry i of the fuzzer's table of special ints
    return bytes([0x70 + i])


def raw_int(v):
    return bytes([0xE0]) + struct.pack("<i", v)


def sane(f):         # the f-th sane double of its kind, f = 0..31
    return bytes([f])


def special_double(i):
    return bytes([0x80 + i])


def raw_double(v):
    return bytes([0xF0]) + struct.pack("<d", v)


def net(slot):
    return bytes([slot])


NULLNET = bytes([0xF0])


def path(ids, null=False):
    return bytes([(0xF0 if null else 0) + len(ids)]) + b"".join(node(i) for i in ids) + bytes([0])


class Seed:
    def __init__(self):
        self.b = bytearray()

    def op(self, name, *args):
        self.b += bytes([OP[name]])
        for a in args:
            self.b += a
        return self

    def create(self):
        return self.op("create")

    def nodes(self, slot, ids):
        for i in ids:
            self.op("node", net(slot), node(i))
        return self

    def link(self, slot, a, b, rate, buf, delay=0, cost=1):
        # rate: sane index (25000 * (rate + 1) bytes/s); buf: k * 1000 bytes
        return self.op("link", net(slot), node(a), node(b), sane(rate), sane(9), size(buf),
                       sane(delay), sel(cost - 1))

    def steps(self, slot, n):
        while n > 0:
            k = min(n, 8)
            self.op("step", net(slot), bytes([k - 1]))
            n -= k
        return self

    def getters(self, slot, napps):
        for g in range(9):
            for i in range(max(napps, 1)):
                self.op("getter", bytes([g]), net(slot), bytes([i]))
        return self


def write(name, seed):
    d = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(bytes(seed.b))


# A UDP flow over two links, faster than the second one: queueing and drops.
s = Seed().create().nodes(0, [1, 2, 3])
s.link(0, 1, 2, 31, 64).link(0, 2, 3, 3, 8).op("routes", net(0))
s.op("udp", net(0), node(1), node(3), sane(15), sane(0), size(64))
s.steps(0, 60).getters(0, 2)
write("udp_two_hops", s)

# The three TCP variants share a bottleneck; acknowledgements come back.
s = Seed().create().nodes(0, [1, 2, 3, 4])
s.link(0, 1, 2, 31, 64).link(0, 2, 3, 2, 6).link(0, 3, 4, 31, 64)
s.link(0, 4, 3, 31, 64).link(0, 3, 2, 31, 64).link(0, 2, 1, 31, 64).op("routes", net(0))
for srctype in (1, 2, 3):
    s.op("tcp", net(0), sel(srctype), bytes([0]), node(1), node(4), sane(srctype), size(64))
s.steps(0, 40)
s.op("appdata", net(0), bytes([0]), size(20))
s.steps(0, 60).getters(0, 6)
write("tcp_variants", s)

# Explicit routes in two networks at once, a UDP flow crossing a TCP flow.
s = Seed().create().create()
for slot in (0, 1):
    s.nodes(slot, [0, 1, 2])
    s.link(slot, 0, 1, 4, 10).link(slot, 1, 2, 4, 10).link(slot, 2, 0, 4, 10).link(slot, 1, 0, 4, 10)
s.op("tcpr", net(0), sel(1), path([0, 1, 2]), path([2, 0]), sane(0), size(30))
s.op("udpr", net(0), path([1, 0]), sane(7), sane(1), size(40))
s.op("udpr", net(1), path([0, 1, 2]), sane(20), sane(0), size(64))
s.op("tcpr", net(1), sel(3), path([2, 0, 1]), path([1, 2]), sane(2), size(10))
s.steps(0, 30).steps(1, 30).steps(0, 30).getters(0, 4).getters(1, 4)
s.op("delete", net(1), bytes([0]))
s.steps(0, 10)
write("two_networks_explicit_routes", s)

# Bad arguments of every kind, then a working connection and late additions.
s = Seed().create().nodes(0, [1, 2, 1])
s.op("link", net(0), node(1), node(1), sane(1), sane(1), size(1), sane(0), sel(0))
s.op("link", net(0), node(1), node(2), special_double(0), sane(1), size(1), sane(0), sel(0))
s.op("link", net(0), node(1), node(2), sane(1), special_double(5), size(1), sane(0), sel(0))
s.op("link", net(0), node(1), node(2), sane(1), sane(1), special_int(4), sane(0), sel(0))
s.op("link", net(0), node(1), node(2), sane(1), sane(1), size(1), special_double(14), sel(0))
s.op("link", net(0), node(1), node(2), sane(1), sane(1), size(1), sane(0), special_int(0))
s.link(0, 1, 2, 5, 10).link(0, 2, 1, 5, 10)
s.op("tcp", net(0), sel(1), bytes([0]), node(1), node(2), sane(0), size(5))  # no routes yet
s.op("routes", net(0)).op("proute", net(0), node(1), node(2)).op("ptable", net(0), node(1))
s.op("proute", net(0), node(1), node(9)).op("ptable", NULLNET, node(1))
s.op("udp", net(0), node(1), node(2), special_double(0), sane(0), size(5))
s.op("udp", net(0), node(1), node(2), sane(1), special_double(2), size(5))
s.op("udp", net(0), node(1), node(2), sane(1), sane(0), special_int(4))
s.op("udpr", net(0), path([1]), sane(1), sane(0), size(5))
s.op("udpr", net(0), path([1, 2], null=True), sane(1), sane(0), size(5))
s.op("tcpr", net(0), sel(1), path([1, 2]), path([1, 2]), sane(0), size(5))
s.op("tcp", net(0), sel(1), bytes([0]), node(1), node(2), sane(0), size(5))
s.op("appdata", net(0), bytes([1]), size(5)).op("appdata", net(0), bytes([0]), special_int(11))
s.steps(0, 20)
s.op("node", net(0), node(7)).link(0, 2, 7, 9, 3, 0).op("routes", net(0))
s.op("udp", net(0), node(1), node(7), sane(9), sane(3), raw_int(2500))
s.op("udp", net(0), node(1), node(7), sane(9), sane(0), size(5))
s.steps(0, 40).getters(0, 6)
s.op("getter", bytes([0]), NULLNET, bytes([0])).op("step", NULLNET, bytes([0]))
s.op("seed", NULLNET, raw_int(12345)).op("routes", NULLNET).op("delete", NULLNET, bytes([0]))
write("bad_arguments", s)

# Extreme but accepted link parameters carrying traffic.
s = Seed().create().nodes(0, [1, 2, 3])
s.op("link", net(0), node(1), node(2), special_double(9), sane(1), size(8), sane(0), sel(0))
s.op("link", net(0), node(2), node(3), special_double(6), special_double(11), size(8), sane(0), sel(0))
s.op("link", net(0), node(3), node(1), raw_double(1e-3), sane(1), special_int(11), special_double(1), special_int(11))
s.op("routes", net(0)).op("proute", net(0), node(1), node(3)).op("proute", net(0), node(3), node(2))
s.op("udp", net(0), node(1), node(3), special_double(12), sane(0), special_int(11))
s.op("tcp", net(0), sel(1), bytes([0]), node(3), node(2), sane(0), size(64))
s.steps(0, 40).getters(0, 4)
write("extreme_links", s)
