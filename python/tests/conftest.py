"""Networks shared by the tests of the velk2 package.

Run from a build: PYTHONPATH=<build>/python VELK2_SIM=<build>/tools/velk2-sim/velk2-sim
/usr/bin/python3 -m pytest python/tests (CTest sets both).
"""

import os
import pathlib

import pytest

import velk2

REPO = pathlib.Path(__file__).resolve().parents[2]
SCENARIOS = pathlib.Path(os.environ.get("VELK2_SCENARIOS", REPO / "examples" / "scenarios"))

ACCESS = dict(srvrate=1.25e7, srvcvsq=1.0, buffersize=1_000_000, propdelay=0.03)


def add_duplex(net, a, b, **link):
    net.add_link(a, b, linkcost=1, **link)
    net.add_link(b, a, linkcost=1, **link)


def build_pair(net):
    """Nodes 1 and 2 joined both ways, node 3 alone; a TCP (apps 1, 2) and a UDP
    (apps 3, 4) from 1 to 2."""
    for node in (1, 2, 3):
        net.add_node(node)
    add_duplex(net, 1, 2, **ACCESS)
    net.set_default_routes()
    net.add_tcp(velk2.TcpVariant.NewReno, 1, 2, 0.0, 100_000)
    net.add_udp(1, 2, 1e5, 0.0, 100_000)


def build_shared_bottleneck(net):
    """Senders 11, 12 and receivers 21, 22 around a 1.25 MB/s bottleneck 1 -> 2 with a
    small buffer, so that it queues and drops. Every kind of connection is on it: TCP of
    each variant, over default and explicit routes, UDP over both, and data added to a
    running source."""
    for node in (11, 12, 1, 2, 21, 22):
        net.add_node(node)
    add_duplex(net, 11, 1, **ACCESS)
    add_duplex(net, 12, 1, **ACCESS)
    add_duplex(net, 1, 2, srvrate=1.25e6, srvcvsq=0.5, buffersize=30_000, propdelay=0.04)
    add_duplex(net, 2, 21, **ACCESS)
    add_duplex(net, 2, 22, **ACCESS)
    net.set_default_routes()
    newreno = net.add_tcp(velk2.TcpVariant.NewReno, 11, 21, 0.0, 2_000_000)
    net.add_tcp_with_route(velk2.TcpVariant.Tahoe, [12, 1, 2, 22], [22, 2, 1, 12], 0.1, 1_000_000)
    net.add_tcp(velk2.TcpVariant.Reno, 12, 21, 0.2, 1_000_000)
    net.add_udp(11, 22, 4e5, 0.3, 3_000_000)
    net.add_udp_with_route([12, 1, 2, 21], 2e5, 0.5, 1_000_000)
    net.add_appdata(newreno, 500_000)


@pytest.fixture
def pair():
    with velk2.Network() as net:
        build_pair(net)
        yield net
