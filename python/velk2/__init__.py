"""velk2 for Python: build a network, step it, read its counters as numpy arrays.

Everything goes through velk2's C interface; see include/velk2.h for the
meaning and units of every argument (seconds, bytes, bytes per second).
"""

import enum

from ._velk2 import Network, __version__, set_randomseed
from ._result import Result, RunResult, read_result
from ._graph import scenario_from_graph
from ._scenario import Scenario, ScenarioConnection, ScenarioLink, load_scenario


class TcpVariant(enum.IntEnum):
    """The srctype of add_tcp and add_tcp_with_route."""

    NewReno = 0
    Reno = 1
    Tahoe = 2


__all__ = [
    "Network",
    "Result",
    "RunResult",
    "Scenario",
    "ScenarioConnection",
    "ScenarioLink",
    "TcpVariant",
    "load_scenario",
    "read_result",
    "scenario_from_graph",
    "set_randomseed",
    "__version__",
]
