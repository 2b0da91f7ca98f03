"""The Network class: the library's rejections become exceptions carrying its own line
and print nothing; printouts come back as text; the handle's life."""

import os
import pathlib
import resource
import subprocess
import sys
import textwrap

import pytest

import velk2
from conftest import ACCESS

NEW, TAHOE = velk2.TcpVariant.NewReno, velk2.TcpVariant.Tahoe


def step_then(call):
    def both(net):
        net.update()
        call(net)
    return both


# (row, call on the `pair` network, the library's line). Every building function,
# every getter, both printouts, and a check of each kind (argument, state, missing id).
REJECTED = [
    ("node twice", lambda n: n.add_node(1), "API ERROR: add_node: node 1 already present"),
    ("link to itself", lambda n: n.add_link(1, 1, **ACCESS), "API ERROR: add_link: src and dst same: node 1"),
    ("link twice", lambda n: n.add_link(1, 2, **ACCESS), "API ERROR: add_link: link 1->2 already present"),
    ("link to no node", lambda n: n.add_link(1, 9, **ACCESS), "API ERROR: add_link: node 9 not present"),
    ("short delay", lambda n: n.add_link(1, 3, 1e6, 1.0, 1000, 0.02, 1),
     "API ERROR: add_link: propdelay 0.02 < 0.03"),
    ("tcp variant 3", lambda n: n.add_tcp(3, 1, 2, 0.0, 1000), "API ERROR: add_tcp: srctype 3 unknown"),
    ("tcp partial packet", lambda n: n.add_tcp(NEW, 1, 2, 0.0, 1500),
     "API ERROR: add_tcp: datasize 1500 not a multiple of 1000"),
    ("tcp to an unrouted node", lambda n: n.add_tcp(NEW, 1, 3, 0.0, 1000), "API ERROR: add_tcp: no path to dest 3"),
    ("tcp routes with other ends", lambda n: n.add_tcp_with_route(TAHOE, [1, 2], [2, 3], 0.0, 1000),
     "API ERROR: add_tcp_with_route: fpath and rpath do not have matching endnodes"),
    ("tcp empty route", lambda n: n.add_tcp_with_route(NEW, [], [2, 1], 0.0, 1000),
     "API ERROR: add_tcp_with_route: path length < 2"),
    ("udp zero rate", lambda n: n.add_udp(1, 2, 0.0, 0.0, 1000), "API ERROR: add_udp: srcrate 0 <=  0"),
    ("udp starting in the past", step_then(lambda n: n.add_udp(1, 2, 1e3, 0.0, 1000)),
     "API ERROR: add_udp: starttime 0 <  current time 0.03"),
    ("udp one-node route", lambda n: n.add_udp_with_route([1], 1e3, 0.0, 1000), "API ERROR: add_udp_with_route: len < 2"),
    ("udp route over no link", lambda n: n.add_udp_with_route([1, 3], 1e3, 0.0, 1000),
     "API ERROR: add_udp_with_route: path error: link 1->3 not present"),
    ("appdata to a sink", lambda n: n.add_appdata(2, 1000), "API ERROR: add_appdata: app 2 is not a src"),
    ("appdata to a udp source", lambda n: n.add_appdata(3, 1000), "API ERROR: add_appdata: app 3 is not a src"),
    ("appdata to no app", lambda n: n.add_appdata(9, 1000), "API ERROR: add_appdata: app 9 not present"),
    ("buffer of no link", lambda n: n.get_inbuffsize(99), "API ERROR: get_inbuffsize: link 99 not present"),
    ("arrived of no link", lambda n: n.get_arrivedsize(0), "API ERROR: get_arrivedsize: link 0 not present"),
    ("dropped of no link", lambda n: n.get_droppedsize(-1), "API ERROR: get_droppedsize: link -1 not present"),
    ("sent of a sink", lambda n: n.get_sentsize(2), "API ERROR: get_sentsize: app 2 is not a src"),
    ("received of a source", lambda n: n.get_rcvdsize(1), "API ERROR: get_rcvdsize: app 1 is not a snk"),
    ("sent sn of a sink", lambda n: n.get_sentsn(4), "API ERROR: get_sentsn: app 4 is not a src"),
    ("ack of a udp source", lambda n: n.get_ackdsn(3), "API ERROR: get_ackdsn: app 3 is not a tcp src"),
    ("window of a udp source", lambda n: n.get_cwsize(3), "API ERROR: get_cwsize: app 3 is not a tcp src"),
    ("received sn of a source", lambda n: n.get_rcvdsn(3), "API ERROR: get_rcvdsn: app 3 is not a snk"),
    ("route from no node", lambda n: n.print_default_route(9, 1), "API ERROR: print_default_route: node 9 not present"),
    ("table of no node", lambda n: n.print_routingtable(9), "API ERROR: print_routingtable: node 9 not present"),
]


@pytest.mark.parametrize("call, line", [r[1:] for r in REJECTED], ids=[r[0] for r in REJECTED])
def test_a_rejected_call_raises_the_library_line_and_prints_nothing(pair, capfd, call, line):
    links, apps = pair.link_ids, pair.apps
    with pytest.raises(ValueError) as raised:
        call(pair)
    assert str(raised.value) == line
    # Standard output is back where it was, and the line did not reach it.
    os.write(1, b"after\n")
    assert capfd.readouterr().out == "after\n"
    # Nothing of the failed call was recorded for run().
    assert (pair.link_ids, pair.apps) == (links, apps)


def test_printouts_are_returned_as_the_library_prints_them(pair, capfd):
    assert pair.print_default_route(1, 2) == "Default route from node 1 to node 2:  1->2\n"
    # A route that stops short is a result (-1 without an error line), not an error.
    assert pair.print_default_route(1, 3) == "Default route from node 1 to node 3:  \n"
    assert pair.print_routingtable(2) == "Routing table for node 2\n   Route to 1 has cost 1 through link 2->1\n"
    assert capfd.readouterr().out == ""


def test_a_printout_larger_than_a_pipe_comes_back_whole(capfd):
    leaves = 3000
    with velk2.Network() as net:
        net.add_node(0)
        for leaf in range(1, leaves + 1):
            net.add_node(leaf)
            net.add_link(0, leaf, **ACCESS, linkcost=1)
        net.set_default_routes()
        table = net.print_routingtable(0)
    lines = table.splitlines()
    assert len(table) > 65536
    assert lines[0] == "Routing table for node 0"
    assert sorted(lines[1:]) == sorted(
        f"   Route to {leaf} has cost 1 through link 0->{leaf}" for leaf in range(1, leaves + 1))
    assert capfd.readouterr().out == ""


def test_the_allocation_line_raises_memory_error():
    # Run out of address space in a child, where a limit harms nobody, and go on after it.
    child = textwrap.dedent("""
        import resource, velk2
        net = velk2.Network()
        with open("/proc/self/statm") as statm:
            used = int(statm.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + 16 * 2**20, resource.RLIM_INFINITY))
        node = 0
        try:
            while True:
                node += 1
                net.add_node(node)
        except MemoryError as error:
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            net.add_node(node)
            print(str(error))
    """)
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "MALLOC ERROR: add_node: memory alloc failed\n"


FAILINSIDE = os.environ.get("VELK2_FAILINSIDE")

# (row, what fails, the call in a child that built the shared bottleneck, the line)
FAILING_CALLS = [
    ("update", "update_network:3", "for _ in range(5): net.update()",
     "MALLOC ERROR: update_network: memory alloc failed"),
    ("run", "update_network:3", "net.run(50)", "MALLOC ERROR: update_network: memory alloc failed"),
    ("run until", "update_network:10", "net.run(until=3.0)",
     "MALLOC ERROR: update_network: memory alloc failed"),
    ("set_default_routes", "set_default_routes:2", "net.set_default_routes()",
     "MALLOC ERROR: set_default_routes: memory alloc failed"),
]


@pytest.mark.skipif(FAILINSIDE is None, reason="no allocation-failure hook in this build")
@pytest.mark.parametrize("fails, call, line", [f[1:] for f in FAILING_CALLS], ids=[f[0] for f in FAILING_CALLS])
def test_out_of_memory_in_a_step_or_the_tables_raises_memory_error_and_prints_nothing(fails, call, line):
    # The hook makes the first allocation inside that call of the library fail, once.
    child = textwrap.dedent(f"""
        import velk2
        from conftest import build_shared_bottleneck
        net = velk2.Network()
        build_shared_bottleneck(net)
        time = net.time
        try:
            {call}
        except MemoryError as error:
            print("raised:", error, flush=True)
        else:
            print("nothing raised", flush=True)
        stopped = net.time
        net.update()  # the network goes on
        print("went on", net.time > stopped)
    """)
    env = dict(os.environ, LD_PRELOAD=FAILINSIDE, VELK2_FAIL_INSIDE=fails,
               PYTHONPATH=os.pathsep.join([os.environ.get("PYTHONPATH", ""), str(pathlib.Path(__file__).parent)]))
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"raised: {line}\nwent on True\n"


CLOSED_USES = [
    ("update", lambda n: n.update()),
    ("add_node", lambda n: n.add_node(7)),
    ("getter", lambda n: n.get_inbuffsize(1)),
    ("run", lambda n: n.run(1)),
    ("time", lambda n: n.time),
    ("with", lambda n: n.__enter__()),
]


@pytest.mark.parametrize("use", [u for _, u in CLOSED_USES], ids=[name for name, _ in CLOSED_USES])
def test_a_closed_network_refuses_every_use(use):
    with velk2.Network() as net:
        net.add_node(1)
    assert net.closed
    net.close()  # a second close is harmless
    with pytest.raises(ValueError, match="^velk2.Network: the network is closed$"):
        use(net)


def resident_mib():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * resource.getpagesize() / 2**20


def chain(nodes=5000):
    net = velk2.Network()
    for node in range(1, nodes + 1):
        net.add_node(node)
    for node in range(1, nodes):
        net.add_link(node, node + 1, **ACCESS, linkcost=1)
    return net


def test_dropped_and_closed_networks_give_their_memory_back():
    start = resident_mib()
    alive = [chain() for _ in range(8)]
    eight = resident_mib() - start  # what eight live networks cost, to tell a leak by
    assert eight > 8, "the networks are too small to see a leak"
    del alive
    before = resident_mib()
    for _ in range(40):
        chain()
    assert resident_mib() - before < eight / 2, "networks dropped by Python are not freed"
    kept = []
    for _ in range(40):
        with chain() as net:
            kept.append(net)
    assert resident_mib() - before < eight / 2, "closed networks are not freed"
