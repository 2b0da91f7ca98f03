"""velk2.load_scenario builds what velk2-sim builds: on the same file, seed and duration
the run arrays hold the numbers of the runner's links.csv and apps.csv, and a bad file
gets the runner's own message."""

import json
import os
import pathlib
import subprocess

import numpy as np
import pandas as pd
import pytest

import velk2
from conftest import SCENARIOS

SIM = os.environ.get("VELK2_SIM")
needs_sim = pytest.mark.skipif(not SIM or not pathlib.Path(SIM).exists(),
                               reason="VELK2_SIM does not name a built velk2-sim (CTest sets it)")


def simulate(path, out, *options):
    done = subprocess.run([SIM, str(path), "--out", str(out), "--quiet", *options],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    # round_trip: the runner writes the shortest text that reads back as the same double.
    return tuple(pd.read_csv(out / name, float_precision="round_trip") for name in ("links.csv", "apps.csv"))


# (row, scenario file, seed or None for the file's, seconds, every)
SAME_AS_RUNNER = [
    ("three variants", "three-variants.json", None, 8.0, 1),
    ("dumbbell with another seed, every 7", "dumbbell.json", 11, 6.0, 7),
    ("parking lot", "parking-lot.json", None, 6.0, 1),
    ("leaf-spine routed by ECMP, every 3", "leaf-spine.json", 5, 3.0, 3),
]


@needs_sim
@pytest.mark.parametrize("file, seed, seconds, every", [r[1:] for r in SAME_AS_RUNNER],
                         ids=[r[0] for r in SAME_AS_RUNNER])
def test_the_loader_runs_what_velk2_sim_runs(tmp_path, file, seed, seconds, every):
    options = ["--duration", str(seconds), "--every", str(every)]
    if seed is not None:
        options += ["--seed", str(seed)]
    links, apps = simulate(SCENARIOS / file, tmp_path, *options)

    scenario = velk2.load_scenario(SCENARIOS / file, seed=seed)
    with scenario.network:
        result = scenario.network.run(until=seconds, every=every)

    # Both list links and connections in file order, one row each per sample.
    first = links[links.time == links.time.iloc[0]]
    assert [(l.src, l.dst) for l in scenario.links] == list(zip(first["from"], first.to))

    samples, nlinks = result.inbuffsize.shape
    assert links.time.tolist() == np.repeat(result.times, nlinks).tolist()
    assert links.step.tolist() == np.repeat(np.arange(1, samples + 1) * every, nlinks).clip(
        max=links.step.max()).tolist()
    for column, name in (("buffer", "inbuffsize"), ("arrived", "arrivedsize"), ("dropped", "droppedsize")):
        assert links[column].tolist() == getattr(result, name).ravel().tolist(), column

    # A connection has rows from its start until it has finished, at the samples' times.
    sample_of = {time: i for i, time in enumerate(result.times)}
    for connection in scenario.connections:
        rows = apps[apps.connection == connection.id]
        assert (len(rows) > 0) == (connection.start < seconds), connection.name
        assert (rows.time >= connection.start).all(), connection.name
        assert set(rows.kind) <= {connection.kind}
        at = [sample_of[time] for time in rows.time]
        src, snk = result.app(connection.id), result.app(connection.id + 1)
        pairs = [("sent", "sentsize", src), ("sent_sn", "sentsn", src), ("received", "rcvdsize", snk),
                 ("received_sn", "rcvdsn", snk)]
        if connection.kind == "tcp":
            pairs += [("acked", "ackdsn", src), ("window", "cwsize", src)]
        else:
            assert rows.acked.isna().all() and rows.window.isna().all()
        for column, name, index in pairs:
            assert rows[column].tolist() == getattr(result, name)[at, index].tolist(), (connection.name, column)

    # Not a comparison of two idle runs.
    assert result.rcvdsn.max() > 0


def test_names_lead_to_ids():
    scenario = velk2.load_scenario(SCENARIOS / "three-variants.json")
    with scenario.network as net:
        assert scenario.seed == 3 and scenario.duration == 60.0
        reno = scenario.connection_ids["reno"]
        assert net.get_ackdsn(reno) == 0  # a TCP source
        assert scenario.connections[1] == velk2.ScenarioConnection("reno", "tcp", velk2.TcpVariant.Reno,
                                                                   reno, 12, 22, 0.1, 40_000_000)
        bottleneck = scenario.link_ids["1->2"]
        assert scenario.links[6] == velk2.ScenarioLink(bottleneck, 1, 2)
        assert "Route to 2 has cost 1 through link 1->2" in net.print_routingtable(1)
        assert len(scenario.links) == 14 and len(set(scenario.link_ids.values())) == 14


def link(**fields):
    entry = {"from": 1, "to": 2, "rate": "1Mbps", "delay": "30ms", "buffer": "10kB"}
    entry.update(fields)
    return entry


# (row, scenario) that velk2-sim refuses: by the parser, and by the library while building.
BAD_SCENARIOS = [
    ("unknown key", {"duration": "1s", "colour": "red"}),
    ("undefined node", {"duration": "1s", "nodes": [1], "links": [link()]}),
    ("ambiguous unit", {"duration": "1s", "nodes": [1, 2], "links": [link(buffer="64KB")]}),
    ("delay the library refuses", {"duration": "1s", "nodes": [1, 2], "links": [link(delay="20ms")]}),
    ("connection without a path", {"duration": "1s", "nodes": [1, 2], "links": [link()],
                                   "connections": [{"kind": "tcp", "from": 2, "to": 1, "start": 0,
                                                    "bytes": 1000}]}),
]


@needs_sim
@pytest.mark.parametrize("content", [b[1] for b in BAD_SCENARIOS], ids=[b[0] for b in BAD_SCENARIOS])
def test_a_bad_scenario_raises_the_message_of_velk2_sim(tmp_path, capfd, content):
    path = tmp_path / "bad.json"
    path.write_text(json.dumps(content))
    done = subprocess.run([SIM, str(path), "--quiet"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 2
    message = done.stderr.strip()
    assert message
    with pytest.raises(ValueError) as raised:
        velk2.load_scenario(path)
    assert str(raised.value) == message
    assert capfd.readouterr().out == ""
