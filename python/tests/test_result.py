"""velk2.read_result reads what velk2-sim wrote: flows.csv as a frame that agrees with
summary.json, and the time series under either name (plain or gzip)."""

import os
import pathlib
import subprocess

import pytest

import velk2
from conftest import REPO, SCENARIOS

SIM = os.environ.get("VELK2_SIM")
needs_sim = pytest.mark.skipif(not SIM or not pathlib.Path(SIM).exists(),
                               reason="VELK2_SIM does not name a built velk2-sim (CTest sets it)")


def simulate(out, *options, scenario=SCENARIOS / "dumbbell.json"):
    done = subprocess.run([SIM, str(scenario), "--out", str(out), "--quiet", "--duration", "4s",
                           *options], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr


@needs_sim
def test_flows_frame_is_the_summary_per_connection(tmp_path):
    simulate(tmp_path)
    result = velk2.read_result(tmp_path)
    flows = result.flows_frame()
    connections = result.summary["connections"]
    assert list(flows["id"]) == [c["id"] for c in connections]
    assert list(flows["name"]) == [c["name"] for c in connections]
    for row, c in zip(flows.itertuples(), connections):
        if c["fct"] is None:
            assert flows["fct"].isna()[row.Index] and flows["slowdown"].isna()[row.Index]
        else:
            assert row.fct == pytest.approx(c["fct"], rel=1e-15)
            assert row.slowdown == pytest.approx(c["fct"] / row.ideal_fct, rel=1e-12)
        assert row.ideal_fct == c["ideal_fct"]
        assert (row.kind == "udp") == (row.variant == "")
        assert (row.kind == "udp") == flows["resent"].isna()[row.Index]


@needs_sim
def test_a_missing_series_names_itself(tmp_path):
    simulate(tmp_path)
    (tmp_path / "apps.csv").unlink()
    with pytest.raises(FileNotFoundError, match="apps.csv"):
        velk2.read_result(tmp_path).apps_frame()



@needs_sim
def test_compressed_outputs_read_back_as_the_plain_ones(tmp_path):
    simulate(tmp_path / "plain")
    simulate(tmp_path / "packed", "--gzip")
    plain, packed = velk2.read_result(tmp_path / "plain"), velk2.read_result(tmp_path / "packed")
    assert packed.path("apps").endswith("apps.csv.gz")
    for frame in ("flows_frame", "links_frame", "apps_frame"):
        assert getattr(plain, frame)().equals(getattr(packed, frame)()), frame


@needs_sim
def test_a_result_past_the_summary_list_limit_reads_from_flows(tmp_path):
    simulate(tmp_path, scenario=REPO / "examples/study/fabric.json")
    result = velk2.read_result(tmp_path)
    flows = result.flows_frame()
    assert len(flows) > 1000 and "connections" not in result.summary
    assert result.summary["connections_in"] == "flows.csv"
    assert result.summary["connection_totals"]["delivered"] == flows.delivered.sum()
    assert repr(result).endswith(f": {len(flows)} connections>")
