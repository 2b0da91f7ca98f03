"""Network.run: the arrays hold exactly what the C getters return step by step, the
cumulative counters stay right past 2^31, and bad plans are refused."""

import math
import signal
import time

import numpy as np
import pytest

import velk2
from conftest import build_shared_bottleneck

SEED = 7
STEPS = 120
COUNTERS = ("sentsize", "rcvdsize", "sentsn", "ackdsn", "cwsize", "rcvdsn")


def stepped_by_hand(steps):
    """A twin of the shared bottleneck stepped one update() at a time, read with the
    single getters; a getter the library refuses for an app counts as unanswered."""
    with velk2.Network() as net:
        build_shared_bottleneck(net)
        velk2.set_randomseed(SEED)
        rows = []
        for _ in range(steps):
            time = net.update()
            links = [(net.get_inbuffsize(l), net.get_arrivedsize(l), net.get_droppedsize(l))
                     for l in net.link_ids]
            apps = {}
            for name in COUNTERS:
                values = []
                for app, _ in net.apps:
                    try:
                        values.append(getattr(net, "get_" + name)(app))
                    except ValueError:
                        values.append(None)
                apps[name] = values
            rows.append((time, links, apps))
        return rows


@pytest.fixture(scope="module")
def reference():
    return stepped_by_hand(STEPS)


# (row, the run() calls on one network given the reference, the reference steps sampled)
PLANS = [
    ("every step", lambda ref: [dict(steps=STEPS)], list(range(1, STEPS + 1))),
    ("every 7, the last step kept", lambda ref: [dict(steps=STEPS, every=7)],
     list(range(7, STEPS, 7)) + [STEPS]),
    ("a second run goes on from the first", lambda ref: [dict(steps=45), dict(steps=STEPS - 45, every=10)],
     list(range(1, 46)) + list(range(55, STEPS, 10)) + [STEPS]),
    ("until the time of step 80", lambda ref: [dict(until=ref[79][0])], list(range(1, 81))),
]


@pytest.mark.parametrize("plans, steps", [p[1:] for p in PLANS], ids=[p[0] for p in PLANS])
def test_run_arrays_equal_the_getters_step_by_step(reference, plans, steps):
    with velk2.Network() as net:
        build_shared_bottleneck(net)
        velk2.set_randomseed(SEED)
        results = [net.run(**plan) for plan in plans(reference)]

    times = np.concatenate([r.times for r in results])
    assert times.tolist() == [reference[s - 1][0] for s in steps]
    for column, name in enumerate(("inbuffsize", "arrivedsize", "droppedsize")):
        got = np.concatenate([getattr(r, name) for r in results])
        expected = [[link[column] for link in reference[s - 1][1]] for s in steps]
        assert got.tolist() == expected, name
    for name in COUNTERS:
        got = np.ma.concatenate([getattr(r, name) for r in results])
        expected = [reference[s - 1][2][name] for s in steps]
        assert got.tolist() == expected, name  # masked entries read as None


def test_the_fixture_exercises_queues_drops_and_retransmissions(reference):
    # Without these, the comparison above would pass over idle counters.
    assert max(link[0] for _, links, _ in reference for link in links) > 0
    assert max(link[2] for _, links, _ in reference for link in links) > 0
    sent, sentsn = reference[-1][2]["sentsize"][0], reference[-1][2]["sentsn"][0]
    assert sent > sentsn, "the NewReno source never retransmitted"


def test_counters_past_two_to_the_31_are_rebuilt():
    total = 2_500_000_000  # fed in int-sized pieces, as the C interface takes it
    with velk2.Network() as net:
        net.add_node(1)
        net.add_node(2)
        net.add_link(1, 2, 1e10, 1.0, 2_000_000_000, 0.03, 1)
        net.add_link(2, 1, 1e10, 1.0, 2_000_000_000, 0.03, 1)
        net.set_default_routes()
        source = net.add_tcp(velk2.TcpVariant.NewReno, 1, 2, 0.0, 2_000_000_000)
        net.add_appdata(source, total - 2_000_000_000)
        result = net.run(7000, every=50)
        src, snk = result.app(source), result.app(source + 1)
        for name, column in (("ackdsn", src), ("sentsn", src), ("rcvdsn", snk), ("rcvdsize", snk)):
            series = getattr(result, name)[:, column]
            assert series[-1] == total, name
            assert np.all(np.diff(series) >= 0), name
        # The C getters give the same values modulo 2^32, and as a plain result, not an error.
        raw = net.get_ackdsn(source)
        assert raw < 0 and raw % 2**32 == total % 2**32


def test_a_run_of_no_steps_has_empty_arrays_of_the_right_shape():
    with velk2.Network() as net:
        build_shared_bottleneck(net)
        empty = net.run(0)
        assert net.time == 0.0
    assert empty.times.shape == (0,)
    assert empty.inbuffsize.shape == empty.droppedsize.shape == (0, 10)
    assert empty.ackdsn.shape == (0, 10)
    assert empty.app_kinds == ("tcp_source", "tcp_sink") * 3 + ("udp_source", "udp_sink") * 2


# (row, arguments of run, message)
BAD_PLANS = [
    ("neither steps nor until", dict(), "Network.run: give either steps or until"),
    ("both", dict(steps=3, until=1.0), "Network.run: give either steps or until"),
    ("negative steps", dict(steps=-1), "Network.run: steps -1 < 0"),
    ("every 0", dict(steps=3, every=0), "Network.run: every 0 < 1"),
    ("until NaN", dict(until=math.nan), "Network.run: until is not a finite time"),
]


@pytest.mark.parametrize("arguments, message", [b[1:] for b in BAD_PLANS], ids=[b[0] for b in BAD_PLANS])
def test_a_bad_plan_is_refused_before_any_step(pair, arguments, message):
    with pytest.raises(ValueError) as raised:
        pair.run(**arguments)
    assert str(raised.value) == message
    assert pair.time == 0.0


def test_ctrl_c_takes_effect_within_a_fifth_of_a_second():
    # Steps of about 3 ms: a check every 4096 steps came after 12 s.
    class Stop(Exception):
        pass

    def stop(signum, frame):
        raise Stop()

    with velk2.Network() as net:
        build_shared_bottleneck(net)
        for i in range(3000):
            net.add_udp(11, 22, 2e3, 0.0, 10**9)
        previous = signal.signal(signal.SIGALRM, stop)
        signalled = time.monotonic() + 0.3  # the handler runs when the run lets it
        signal.setitimer(signal.ITIMER_REAL, 0.3)
        try:
            with pytest.raises(Stop):
                net.run(10**9)
            stopped = time.monotonic()
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)
    assert stopped - signalled < 0.2


def test_without_every_the_samples_stay_few_and_evenly_spaced(pair):
    steps = 30_001
    result = pair.run(steps)
    times = result.times
    assert len(times) <= 10_001
    assert times[-1] == pair.time  # the last step is kept
    gaps = np.diff(times[:-1])
    # Every fourth step after the table filled twice: 7500 rows, then the last step.
    assert len(times) == 7501
    assert np.allclose(gaps, 4 * 0.03)
    assert result.rcvdsn.shape == (len(times), 4)


def test_a_short_run_without_every_keeps_every_step(pair):
    assert len(pair.run(500).times) == 500


def test_progress_shows_a_bar_only_with_tqdm(pair, capfd):
    quiet = pair.run(200, progress=True)
    assert len(quiet.times) == 200
    err = capfd.readouterr().err
    try:
        import tqdm  # noqa: F401
    except ImportError:
        assert err == ""
    else:
        assert "200/200" in err


def test_a_signal_stops_a_long_run_and_the_network_goes_on(pair):
    class Stop(Exception):
        pass

    def stop(signum, frame):
        raise Stop()

    previous = signal.signal(signal.SIGALRM, stop)
    signal.setitimer(signal.ITIMER_REAL, 0.2)
    try:
        with pytest.raises(Stop):
            pair.run(10**12)  # far longer than any test may take
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    stopped = pair.time
    assert stopped > 0
    after = pair.run(2)
    assert len(after.times) == 2 and after.times[0] > stopped
