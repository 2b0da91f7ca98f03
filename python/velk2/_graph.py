"""velk2.scenario_from_graph: a topology of GraphML or GML (the Internet Topology Zoo's
formats), read with networkx, as a velk2-sim scenario."""

import math
import os
import warnings

# The library's shortest link delay, seconds.
DELAY_FLOOR = 0.03
# Light in fibre, metres per second: about two thirds of its speed in vacuum.
FIBRE_SPEED = 2e8
EARTH_RADIUS = 6_371_000.0  # metres


def _distance(a, b):
    """Great-circle distance in metres between two (latitude, longitude) in degrees."""
    (lat1, lon1), (lat2, lon2) = (tuple(map(math.radians, p)) for p in (a, b))
    h = math.sin((lat2 - lat1) / 2) ** 2 + math.cos(lat1) * math.cos(lat2) * math.sin((lon2 - lon1) / 2) ** 2
    return 2 * EARTH_RADIUS * math.asin(math.sqrt(h))


def _place(attributes):
    try:
        return float(attributes["Latitude"]), float(attributes["Longitude"])
    except (KeyError, TypeError, ValueError):
        return None


def scenario_from_graph(graph, *, rate, buffer, duration, delay=DELAY_FLOOR, min_delay="refuse",
                        name=None):
    """A scenario (a dict, as json.dump writes it for velk2-sim) of the graph's nodes and
    links, every edge a link both ways at `rate` with `buffer`.

    graph      a networkx graph, or the path of a .graphml or .gml file
    delay      an edge's delay where its ends have no Latitude/Longitude (seconds or "5ms");
               where both have, the great-circle distance over the speed of light in fibre
    min_delay  "refuse" (the default): a ValueError listing every edge below the library's
               0.03 s floor; "raise": those edges get 0.03 s, and one warning lists them all

    Nodes get the ids 1, 2, ... in the graph's order. Returns (scenario, node_names), the
    second mapping each id to the graph's label: velk2-sim refuses unknown keys, so the
    names stay beside the scenario. Add "connections", a "workload" or "flows" to it.
    """
    import networkx as nx

    if min_delay not in ("refuse", "raise"):
        raise ValueError(f'min_delay: expected "refuse" or "raise", got {min_delay!r}')
    if isinstance(graph, (str, os.PathLike)):
        path = os.fspath(graph)
        graph = nx.read_gml(path) if path.endswith(".gml") else nx.read_graphml(path)
    ids = {node: i + 1 for i, node in enumerate(graph.nodes)}
    links, below = [], []
    for a, b in graph.edges():
        if a == b:
            continue
        places = _place(graph.nodes[a]), _place(graph.nodes[b])
        seconds = (_distance(*places) / FIBRE_SPEED) if None not in places else delay
        if isinstance(seconds, (int, float)) and seconds < DELAY_FLOOR:
            below.append(f"{a}->{b} ({seconds * 1000:.3g} ms)")
            seconds = DELAY_FLOOR
        links.append({"from": ids[a], "to": ids[b], "rate": rate, "delay": seconds, "buffer": buffer,
                      "bidirectional": True})
    if below and min_delay == "refuse":
        raise ValueError(f"{len(below)} link(s) below the 30 ms delay floor: {', '.join(below)} "
                         '(give min_delay="raise" to raise them to it)')
    if below:
        warnings.warn(f"raised to the 0.03 s delay floor: {', '.join(below)}", stacklevel=2)
    scenario = {"name": name or graph.graph.get("label", graph.graph.get("Network", "graph")),
                "duration": duration, "nodes": list(ids.values()), "links": links}
    return scenario, {i: str(node) for node, i in ids.items()}
