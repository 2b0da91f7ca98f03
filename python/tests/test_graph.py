"""velk2.scenario_from_graph: GML and GraphML topologies as velk2-sim scenarios, delays from
the nodes' places, and the delay floor handled out loud."""

import json
import math
import os
import pathlib
import subprocess

import pytest

import velk2

nx = pytest.importorskip("networkx")
SIM = os.environ.get("VELK2_SIM")

# Three cities: Paris-London about 344 km (1.7 ms of fibre), Paris-Madrid about 1054 km (5.3 ms),
# and a node with no place.
CITIES = {"Paris": (48.8566, 2.3522), "London": (51.5072, -0.1276), "Madrid": (40.4168, -3.7038)}


def backbone():
    graph = nx.Graph(label="three cities")
    for city, (lat, lon) in CITIES.items():
        graph.add_node(city, Latitude=lat, Longitude=lon)
    graph.add_node("Nowhere")
    graph.add_edges_from([("Paris", "London"), ("Paris", "Madrid"), ("Madrid", "Nowhere")])
    return graph


@pytest.mark.parametrize("suffix, write", [(".gml", nx.write_gml), (".graphml", nx.write_graphml)])
def test_files_of_either_format_give_the_same_scenario(tmp_path, suffix, write):
    path = tmp_path / ("net" + suffix)
    write(backbone(), path)
    with pytest.warns(UserWarning) as caught:
        scenario, names = velk2.scenario_from_graph(path, rate="10Gbps", buffer="1MB", duration="2s",
                                                    delay=0.04, min_delay="raise")
    # Both city links are below the floor and raised, said in one warning naming each.
    assert len(caught) == 1
    message = str(caught[0].message)
    assert "Paris->London (1.7" in message and "Paris->Madrid (5.2" in message and "Nowhere" not in message
    assert names == {1: "Paris", 2: "London", 3: "Madrid", 4: "Nowhere"}
    delays = {(l["from"], l["to"]): l["delay"] for l in scenario["links"]}
    assert delays == {(1, 2): 0.03, (1, 3): 0.03, (3, 4): 0.04}
    assert scenario["name"] == "three cities" and scenario["nodes"] == [1, 2, 3, 4]


def test_the_floor_is_refused_by_default_with_every_link_listed():
    with pytest.raises(ValueError, match=r"2 link\(s\) below the 30 ms delay floor: Paris->London .*Paris->Madrid"):
        velk2.scenario_from_graph(backbone(), rate="10Gbps", buffer="1MB", duration="2s")


def test_distant_places_keep_their_fibre_delay():
    graph = nx.Graph()
    graph.add_node("Paris", Latitude=48.8566, Longitude=2.3522)
    graph.add_node("Tokyo", Latitude=35.6762, Longitude=139.6503)
    graph.add_edge("Paris", "Tokyo")
    scenario, _ = velk2.scenario_from_graph(graph, rate="10Gbps", buffer="1MB", duration="1s")
    # About 9712 km: 48.6 ms of fibre, above the floor and kept.
    assert math.isclose(scenario["links"][0]["delay"], 9_712_000 / 2e8, rel_tol=0.01)


@pytest.mark.skipif(not SIM or not pathlib.Path(SIM).exists(), reason="VELK2_SIM does not name a built velk2-sim")
def test_the_scenario_runs_in_velk2_sim(tmp_path):
    with pytest.warns(UserWarning):
        scenario, _ = velk2.scenario_from_graph(backbone(), rate="1Gbps", buffer="1MB", duration="2s",
                                                min_delay="raise")
    scenario["connections"] = [{"kind": "tcp", "from": 2, "to": 4, "start": 0, "bytes": "100kB"}]
    (tmp_path / "s.json").write_text(json.dumps(scenario))
    done = subprocess.run([SIM, str(tmp_path / "s.json"), "--out", str(tmp_path / "out"), "--quiet"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    flows = velk2.read_result(tmp_path / "out").flows_frame()
    assert flows.hops[0] == 3 and flows.fct.notna()[0]
