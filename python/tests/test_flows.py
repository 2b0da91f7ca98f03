"""The per-flow table in process: Scenario.run() gives the table velk2-sim writes as
flows.csv for the same scenario and seed, row for row and value for value."""

import json
import os
import pathlib
import subprocess

import pandas as pd
import pytest

import velk2
from conftest import REPO

SIM = os.environ.get("VELK2_SIM")
needs_sim = pytest.mark.skipif(not SIM or not pathlib.Path(SIM).exists(),
                               reason="VELK2_SIM does not name a built velk2-sim (CTest sets it)")

# Every kind of row: TCP transfers that complete (one starting late), one cut off by the
# end of the run, a UDP stream that overruns the bottleneck and completes after losses,
# one still sending at the end, names that CSV quotes, groups.
MIXED = {
    "name": "flows of every kind",
    "seed": 4,
    "duration": "4s",
    "nodes": [1, 2, 3, 4],
    "links": [
        {"from": 1, "to": 2, "rate": "10Mbps", "delay": "30ms", "buffer": "30kB", "bidirectional": True},
        {"from": 3, "to": 1, "rate": "100Mbps", "delay": "30ms", "buffer": "1MB", "bidirectional": True},
        {"from": 2, "to": 4, "rate": "100Mbps", "delay": "40ms", "buffer": "1MB", "bidirectional": True},
    ],
    "connections": [
        {"kind": "tcp", "name": "short, quoted \"name\"", "group": "mice", "from": 3, "to": 4,
         "start": 0, "bytes": "40kB"},
        {"kind": "tcp", "variant": "tahoe", "group": "mice", "from": 1, "to": 4, "start": "1.7s",
         "bytes": "25kB"},
        {"kind": "tcp", "variant": "reno", "name": "bulk", "from": 3, "to": 2, "start": "0.2s",
         "bytes": "20MB"},
        {"kind": "udp", "name": "lossy", "group": "udp", "from": 3, "to": 4, "start": "0.5s",
         "bytes": "600kB", "rate": "20Mbps"},
        {"kind": "udp", "name": "endless", "group": "udp", "from": 1, "to": 2, "start": "1s",
         "bytes": "50MB", "rate": "1Mbps"},
    ],
}


def runner_flows(path, out, *options):
    done = subprocess.run([SIM, str(path), "--out", str(out), "--quiet", "--series", "none", *options],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return velk2.read_result(out).flows_frame()


def in_process_flows(path, seed=None, until=None):
    scenario = velk2.load_scenario(path, seed=seed)
    with scenario.network:
        result = scenario.run() if until is None else scenario.network.run(until=until)
        return result.flows_frame()


# (row, scenario file or None for MIXED, seed, duration or None for the file's)
BOTH_WAYS = [
    ("every kind of row", None, None, None),
    ("a workload on a fat tree, another seed, a shorter run", REPO / "examples/study/fabric.json", 7, 2.5),
]


@needs_sim
@pytest.mark.parametrize("file, seed, seconds", [r[1:] for r in BOTH_WAYS], ids=[r[0] for r in BOTH_WAYS])
def test_scenario_run_gives_the_flows_csv_of_velk2_sim(tmp_path, file, seed, seconds):
    if file is None:
        file = tmp_path / "mixed.json"
        file.write_text(json.dumps(MIXED))
    options = [] if seed is None else ["--seed", str(seed)]
    if seconds is not None:
        options += ["--duration", str(seconds)]
    expected = runner_flows(file, tmp_path / "out", *options)

    got = in_process_flows(file, seed, seconds)

    # The same doubles: flows.csv holds the shortest text that reads back as each.
    pd.testing.assert_frame_equal(got, expected, check_exact=True)
    # Not a comparison of tables of nothing: some completed and some did not.
    assert got.fct.notna().any() and got.fct.isna().any()
    if file.name == "mixed.json":
        assert got.kind.tolist() == ["tcp"] * 3 + ["udp"] * 2
        assert got.resent.isna().tolist() == [False] * 3 + [True] * 2
        lossy = got.iloc[3]
        assert lossy.delivered < 600_000 and pd.notna(lossy.fct), "the UDP fixture should complete after losses"


def test_the_table_counts_every_step_however_taken(tmp_path):
    path = tmp_path / "mixed.json"
    path.write_text(json.dumps(MIXED))
    whole = in_process_flows(path)

    # The same four seconds in pieces: single updates, then two runs.
    scenario = velk2.load_scenario(path)
    with scenario.network as net:
        for _ in range(10):
            net.update()
        net.run(until=2.0)
        pieces = scenario.run().flows_frame()
        # Past its duration a second run takes no step and shows the same table.
        again = scenario.run()
        assert len(again.times) == 0
        pd.testing.assert_frame_equal(again.flows_frame(), pieces, check_exact=True)
    pd.testing.assert_frame_equal(pieces, whole, check_exact=True)


def test_a_network_built_call_by_call_has_no_flow_table(pair):
    with pytest.raises(ValueError, match="load_scenario"):
        pair.run(steps=3).flows_frame()
