"""velk2.load_scenario: the scenario files of velk2-sim, built by the runner's own code."""

import os
from typing import NamedTuple, Optional

from . import _velk2


class ScenarioLink(NamedTuple):
    id: int    # library link id
    src: int   # node ids
    dst: int


class ScenarioConnection(NamedTuple):
    name: str
    kind: str               # "tcp" or "udp"
    variant: Optional[int]  # a TcpVariant value for tcp, None for udp
    id: int                 # the source's app id; the sink's is id + 1
    src: int
    snk: int
    start: float            # seconds
    bytes: int              # what it sends


class Scenario:
    """A built scenario: its network and the names of what it holds.

    links        the scenario's links in file order (a bidirectional entry is two)
    connections  the scenario's connections in file order
    link_ids     "src->dst" -> link id
    connection_ids  name -> source app id (names are unique: velk2-sim refuses a name
                    written twice and numbers made-up ones)
    """

    def __init__(self, network, name, seed, duration, links, connections):
        from . import TcpVariant

        self.network = network
        self.name = name
        self.seed = seed
        self.duration = duration
        self.links = [ScenarioLink(*link) for link in links]
        self.connections = [
            ScenarioConnection(n, k, None if v is None else TcpVariant(v), i, s, d, t, b)
            for n, k, v, i, s, d, t, b in connections
        ]
        self.link_ids = {f"{link.src}->{link.dst}": link.id for link in self.links}
        self.connection_ids = {}
        for connection in self.connections:
            if connection.name in self.connection_ids:
                raise ValueError(f"two connections are named {connection.name!r}")
            self.connection_ids[connection.name] = connection.id

    def __repr__(self):
        return (f"<velk2.Scenario {self.name!r}: {len(self.links)} links, "
                f"{len(self.connections)} connections, {self.duration} s, seed {self.seed}>")

    def run(self, every=None, progress=False):
        """Runs the network for the scenario's duration, as velk2-sim does (see Network.run
        for every and progress). The result's flows_frame() is velk2-sim's flows.csv."""
        return self.network.run(until=self.duration, every=every, progress=progress)


def load_scenario(path, *, seed=None):
    """Reads and builds a velk2-sim scenario file (docs/scenario.md).

    The library's random generator is seeded with the scenario's seed (or `seed`, which,
    as velk2-sim's --seed, also seeds a workload that has none of its own) while building; it is shared by the whole process, so run this network before
    building or running another one, or seed again with velk2.set_randomseed.
    A bad scenario raises ValueError with velk2-sim's message.
    """
    path = os.fspath(path)
    with open(path, "rb") as file:
        text = file.read()
    # Data files (a workload's CDF) are found from the scenario's folder, as velk2-sim finds them.
    return Scenario(*_velk2._load_scenario(text, seed, os.path.dirname(path)))
