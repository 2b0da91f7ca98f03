#!/usr/bin/python3
"""The validation's plan and report.

  validate.py plan --quick|--full RUNS_DIR    one line per run: the host and its arguments
  validate.py report --quick|--full RUNS_DIR --doc FILE --figures DIR [--info KEY=VALUE ...]

Both hosts (validation-velk2 and validation-ns3) take the same arguments and
write one JSON result each; the report reads them side by side.
"""
import argparse
import json
import math
import os
import sys

HOSTS = ("velk2", "ns-3")
PAYLOAD = 1000  # velk2's payload per packet: ns-3's bytes are counted in packets of it
DURATION = 60.0
LIMIT = 180.0

# The flags of issue 12: where velk2 and ns-3 differ this much, the cause is found.
GOODPUT_GAP = 0.10
# Resent over lost above this: more resent than a go-back of what was lost explains.
RESENT_LOST_LIMIT = 1.1
LOSS_FACTOR = 1.5
LOSS_FLOOR = 0.0005  # below 0.05 % on both sides a factor says nothing: a few packets
JAIN_GAP = 0.05
COMPLETION_FACTOR = 1.5

# velk2 runs every row with these seeds (the tables show the first, and the
# spread over all); ns-3 runs once, with the first.
SEEDS = (1, 2)
# The row the headline asks for on every seed gets more of them.
SEEDS_NEWRENO_100x100 = (1, 2, 3, 4, 5)
# Mixed round trips: the senders' access delays, dealt out to the flows in turn.
MIXED_DELAYS = (0.03, 0.06, 0.09)
# Staggered starts: flow i of n at i × spread / n plus a draw from [0, jitter),
# the same draws for both simulators.
STAGGER_SPREAD = 20.0
STAGGER_JITTER = 1.0
START_SPREAD = 1.0  # the hosts' default
LINK_DELAY = 0.03
WIRE_PACKET = 1024


def rate_name(rate):
    return {10e6: "10 Mb/s", 100e6: "100 Mb/s", 1e9: "1 Gb/s", 20e6: "20 Mb/s"}.get(rate, f"{rate / 1e6:g} Mb/s")


class Row:
    """One scenario, run by both hosts."""

    def __init__(self, topology, rate, flows, buffer_bdp, variant, transfer, sack=True, hosts=HOSTS,
                 access_delays=(), start_spread=START_SPREAD, start_jitter=0.0, seeds=SEEDS):
        self.topology, self.rate, self.flows = topology, rate, flows
        self.buffer_bdp, self.variant, self.transfer = buffer_bdp, variant, transfer
        self.sack, self.hosts = sack, hosts
        self.access_delays, self.start_spread, self.start_jitter = tuple(access_delays), start_spread, start_jitter
        self.velk2_seeds = seeds

    @property
    def kind(self):
        if self.access_delays:
            return "mixed"
        if self.start_spread != START_SPREAD or self.start_jitter:
            return "staggered"
        return "base"

    def seeds(self, host):
        return self.velk2_seeds if host == "velk2" else self.velk2_seeds[:1]

    @property
    def name(self):
        sack = "" if self.sack else "-nosack"
        delays = "-access" + "-".join(f"{1000 * d:g}" for d in self.access_delays) if self.access_delays else ""
        stagger = (f"-spread{self.start_spread:g}-jitter{self.start_jitter:g}"
                   if self.kind == "staggered" else "")
        return (f"{self.topology}-{self.rate:g}-{self.flows}-{self.buffer_bdp:g}-"
                f"{self.variant}-{self.transfer}{sack}{delays}{stagger}")

    def arguments(self, seed=1):
        arguments = ["--topology", self.topology, "--rate", f"{self.rate:g}", "--flows", str(self.flows),
                     "--buffer-bdp", f"{self.buffer_bdp:g}", "--variant", self.variant,
                     "--transfer", self.transfer, "--duration", f"{DURATION:g}", "--limit", f"{LIMIT:g}",
                     "--sack", "on" if self.sack else "off", "--seed", str(seed)]
        if self.access_delays:
            arguments += ["--access-delays", ",".join(f"{d:g}" for d in self.access_delays)]
        if self.kind == "staggered":
            # The starts' own seed stays 1 whatever --seed is: one set of starts per row.
            arguments += ["--start-spread", f"{self.start_spread:g}", "--start-jitter", f"{self.start_jitter:g}",
                          "--start-seed", "1"]
        return arguments

    def groups(self):
        """Round trip of each group of a mixed row: its access delay twice, plus the rest of the path."""
        return [2 * (d + 2 * LINK_DELAY) for d in self.access_delays]

    def cost(self):
        """Rough packet-level work, to start the longest runs first."""
        hops = 5 if self.topology == "parking-lot" else 3
        groups = 4 if self.topology == "parking-lot" else 1
        return self.rate * hops * groups * (1 + self.flows / 2000)


def sack_row():
    """ns-3 without SACK, where ten flows overshoot together in slow start."""
    return Row("dumbbell", 10e6, 10, 1, "newreno", "unlimited", sack=False, hosts=("ns-3",))


def mixed_row(rate, flows, variant):
    """Flows of three round trips (0.18, 0.24, 0.30 s) in equal groups on one bottleneck."""
    return Row("dumbbell", rate, flows, 1, variant, "unlimited", access_delays=MIXED_DELAYS)


def staggered_row(rate, flows, variant):
    """Flows that join one by one over 20 s, each at a jittered time."""
    return Row("dumbbell", rate, flows, 1, variant, "unlimited",
               start_spread=STAGGER_SPREAD, start_jitter=STAGGER_JITTER)


def plan(quick):
    rows = []
    if quick:
        for flows in (1, 10, 100):
            for variant in ("newreno", "reno"):
                rows.append(Row("dumbbell", 10e6, flows, 1, variant, "unlimited"))
            rows.append(Row("dumbbell", 10e6, flows, 1, "newreno", "finite"))
        rows.append(Row("dumbbell", 10e6, 10, 0.2, "newreno", "unlimited"))
        rows.append(Row("dumbbell", 100e6, 10, 1, "newreno", "unlimited"))
        rows.append(Row("parking-lot", 10e6, 10, 1, "newreno", "unlimited"))
        rows.append(sack_row())
        rows.append(mixed_row(10e6, 30, "newreno"))
        rows.append(staggered_row(10e6, 10, "newreno"))
        return rows
    for rate in (10e6, 100e6, 1e9):
        # 1000 flows at 1 Gb/s take ns-3 ten times 100 Mb/s x 1000 a run: its routers
        # look every packet up over all their 1000 interfaces.
        for flows in ((1, 10, 100) if rate == 1e9 else (1, 10, 100, 1000)):
            for buffer_bdp in (1, 0.2):
                for variant in ("newreno", "reno"):
                    for transfer in ("unlimited", "finite"):
                        headline = (rate, flows, buffer_bdp, variant, transfer) == (
                            100e6, 100, 1, "newreno", "unlimited")
                        rows.append(Row("dumbbell", rate, flows, buffer_bdp, variant, transfer,
                                        seeds=SEEDS_NEWRENO_100x100 if headline else SEEDS))
    for rate in (10e6, 100e6):
        for buffer_bdp in (1, 0.2):
            for variant in ("newreno", "reno"):
                for transfer in ("unlimited", "finite"):
                    rows.append(Row("parking-lot", rate, 10, buffer_bdp, variant, transfer))
    rows.append(sack_row())
    for rate in (10e6, 100e6):
        for flows in (30, 99):
            for variant in ("newreno", "reno"):
                rows.append(mixed_row(rate, flows, variant))
    for rate in (10e6, 100e6):
        for flows in (10, 100):
            for variant in ("newreno", "reno"):
                rows.append(staggered_row(rate, flows, variant))
    return rows


def result_path(runs, row, host, seed=1):
    # The first seed keeps the name it had when there was only one.
    suffix = "" if seed == 1 else f".seed{seed}"
    return os.path.join(runs, f"{row.name}.{host}{suffix}.json")


def command_plan(args):
    jobs = []
    for row in plan(args.quick):
        for host in row.hosts:
            for seed in row.seeds(host):
                jobs.append((row.cost() * (50 if host == "ns-3" else 1), host, row, seed))
    for _, host, row, seed in sorted(jobs, key=lambda job: -job[0]):
        print(" ".join([host] + row.arguments(seed) + ["--out", result_path(args.runs, row, host, seed)]))


# ---------------------------------------------------------------- measures

def load(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def packets(result, payload_bytes):
    return payload_bytes / result["payload"]


def jain(values):
    values = [v for v in values]
    if not values or sum(v * v for v in values) == 0:
        return float("nan")
    return sum(values) ** 2 / (len(values) * sum(v * v for v in values))


class Measures:
    """What the tables show of one result, in velk2's units (packets of 1000 payload bytes)."""

    def __init__(self, result):
        self.result = result
        flows = result["flows"]
        options = result["options"]
        finite = options["transfer"] == "finite"
        # Flows that join over tens of seconds are compared by their rate while they ran.
        staggered = (options.get("start_spread", START_SPREAD) != START_SPREAD
                     or options.get("start_jitter", 0) > 0)
        delivered = [packets(result, f["delivered_bytes"]) * PAYLOAD for f in flows]
        self.completions = [f["completion"] for f in flows]
        self.finished = sum(c is not None for c in self.completions)
        self.last = max((c for c in self.completions if c is not None), default=float("nan"))
        if finite:
            self.unfinished = len(flows) - self.finished
            span = self.last if self.unfinished == 0 else result["end_time"]
            self.goodput = sum(delivered) * 8 / span / 1e6
            rates = [d / (c - f["start"]) if c is not None else d / (result["end_time"] - f["start"])
                     for d, c, f in zip(delivered, self.completions, flows)]
        elif staggered:
            self.unfinished = 0
            self.goodput = sum(delivered) * 8 / result["end_time"] / 1e6
            rates = [d / (result["end_time"] - f["start"]) for d, f in zip(delivered, flows)]
        else:
            self.unfinished = 0
            self.goodput = sum(delivered) * 8 / result["end_time"] / 1e6
            rates = delivered
        per_second = finite or staggered
        self.flow_goodput = [r * 8 / (1 if per_second else result["end_time"]) / 1e6 for r in rates]
        # Mean goodput per flow of each access delay's group (flow i has delay i mod groups).
        delays = options.get("access_delays", [])
        self.group_goodput = [sum(self.flow_goodput[k::len(delays)]) / len(self.flow_goodput[k::len(delays)])
                              for k in range(len(delays))]
        self.jain = jain(rates)
        necks = result["bottlenecks"]
        self.losses = [b["dropped_bytes"] / b["arrived_bytes"] if b["arrived_bytes"] else 0 for b in necks]
        self.loss = max(self.losses)
        self.queues = [b["mean_queue_bytes"] for b in necks]
        self.queue = self.queues[0]
        self.buffer = necks[0]["buffer_bytes"]
        self.delivered = sum(delivered)
        self.retransmitted = sum(packets(result, f["retransmitted_bytes"]) for f in flows) * PAYLOAD
        self.resent_share = self.retransmitted / sum(delivered) if sum(delivered) else float("nan")
        # Only data packets can drop (acknowledgements' queues are unlimited), and all are
        # one wire size: lost packets in packets of PAYLOAD bytes, as the resent ones.
        self.lost = sum(b["dropped_bytes"] for b in necks) / WIRE_PACKET * PAYLOAD
        self.resent_lost = self.retransmitted / self.lost if self.lost else float("nan")
        self.wall = result["wall_seconds"]


def ratio(a, b):
    if b == 0:
        return float("inf") if a > 0 else 1.0
    return a / b


def flags(v, n, finite):
    found = []
    if not finite and abs(ratio(v.goodput, n.goodput) - 1) > GOODPUT_GAP:
        found.append("goodput")
    lo, hi = sorted((v.loss, n.loss))
    if hi > LOSS_FLOOR and (lo == 0 or hi / lo > LOSS_FACTOR):
        found.append("loss")
    if abs(v.jain - n.jain) > JAIN_GAP:
        found.append("Jain")
    if finite and late(v, n):
        found.append("completion")
    return found


def late(v, n):
    """velk2 leaves more transfers unfinished than ns-3, or ends them 1.5× later."""
    if v.unfinished != n.unfinished:
        return v.unfinished > n.unfinished
    if n.unfinished > 0:  # both stopped at the limit: compare what arrived
        return v.delivered < n.delivered / COMPLETION_FACTOR
    return v.last > COMPLETION_FACTOR * n.last


# ---------------------------------------------------------------- report

def fmt(value, digits=3):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "–"
    if isinstance(value, float) and math.isinf(value):
        return "∞"
    return f"{value:.{digits}g}" if abs(value) < 1000 else f"{value:.0f}"


def pct(value):
    return "–" if value is None or math.isnan(value) else f"{100 * value:.2f} %"


def kb(value):
    return f"{value / 1000:.0f} kB"


class Report:
    def __init__(self, args):
        self.args = args
        self.rows = []
        self.missing = []
        self.seeds = {}  # row name: velk2's measures on each of its seeds that ran
        for row in plan(args.quick):
            results = {h: load(result_path(args.runs, row, h)) for h in row.hosts}
            if any(r is None for r in results.values()):
                self.missing.append(row.name)
                continue
            self.rows.append((row, {h: Measures(r) for h, r in results.items()}))
            if "velk2" in row.hosts:
                measures = [self.rows[-1][1]["velk2"]]
                for seed in row.seeds("velk2")[1:]:
                    result = load(result_path(args.runs, row, "velk2", seed))
                    if result is None:
                        self.missing.append(f"{row.name} (velk2 seed {seed})")
                    else:
                        measures.append(Measures(result))
                self.seeds[row.name] = measures
        self.info = dict(item.split("=", 1) for item in args.info)

    def compared(self, topology, transfer, kind="base"):
        return [(row, m) for row, m in self.rows
                if row.topology == topology and row.transfer == transfer and len(m) == 2
                and (kind is None or row.kind == kind)]

    def write(self):
        os.makedirs(self.args.figures, exist_ok=True)
        figures = Figures(self)
        figures.draw()
        lines = self.header() + self.headline() + self.tables() + figures.section() + self.notes()
        with open(self.args.doc, "w") as f:
            f.write("\n".join(lines) + "\n")

    def header(self):
        i = self.info
        mode = "quick" if self.args.quick else "full"
        return [
            "# Validation against a packet-level simulator",
            "",
            "velk2 and ns-3 (Debian's 3.37) run the same scenarios, built by `validation/` from the "
            "same arguments, and the tables put their results side by side. Written by "
            f"`scripts/validate{' --quick' if self.args.quick else ''}`; do not edit by hand.",
            "",
            "| | |",
            "|---|---|",
            f"| command | `{i.get('command', 'scripts/validate')}` ({mode} set, {len(self.rows)} scenarios) |",
            "| to run it | `scripts/validate` (full set), `scripts/validate --quick` (a dozen scenarios, "
            "mostly at 10 Mb/s, about a minute), `--jobs N` (runs at once, default the cores up to 6), "
            "`--report-only` (this page again from the last run's results in `build/validation-runs`) |",
            f"| date | {i.get('date', '?')} |",
            f"| machine | {i.get('cpu', '?')}, `nproc` {i.get('nproc', '?')}, at most {i.get('jobs', '?')} runs at once |",
            f"| velk2 | {i.get('commit', '?')} |",
            f"| ns-3 | {i.get('ns3', '3.37')} |",
            f"| run time | {i.get('elapsed', '?')} wall; simulators' own time: velk2 "
            f"{self.wall('velk2'):.0f} s, ns-3 {self.wall('ns-3'):.0f} s (sum over runs) |",
            "",
        ] + (["Missing results (a run failed): " + ", ".join(self.missing), ""] if self.missing else []) + [
            "## How the settings are matched",
            "",
            "| | velk2 | ns-3 |",
            "|---|---|---|",
            "| data packet | 1000 payload bytes, 1024 on the wire | segment size 982: 982 + 20 IP + 20 TCP (no options) + 2 PPP = 1024 wire bytes |",
            "| units in the tables | packets of 1000 bytes | bytes counted in packets and multiplied by 1000 (goodput × 1000/982) |",
            "| acknowledgement | 20 wire bytes per packet, one per packet | 42 wire bytes (+ SACK blocks), `DelAckCount` 1 |",
            "| initial window, ssthresh | 1 packet, 200000 bytes | `InitialCwnd` 1, `InitialSlowStartThreshold` 200 segments |",
            "| retransmission timer | min 1 s, backoff to 60 s | `MinRto` 1 s, no timestamps, endless `DataRetries` |",
            "| fast retransmit | 3 duplicate packets | 3 duplicate acks (`ReTxThreshold`), limited transmit on |",
            "| NewReno | srctype 0 | `TcpNewReno`, `TcpClassicRecovery`, SACK on |",
            "| Reno | srctype 1 (recovery ends at the first new ack) | `TcpLinuxReno` (ns-3 has no Reno loss recovery: its recovery is the same as for NewReno) |",
            "| queues | byte buffers, service cvsq 0.05 (fixed-size packets) | drop-tail `DropTailQueue` in bytes on the point-to-point devices, no queue discs, no flow control |",
            "| receive window, send buffer | none | 1 GiB receive buffer; send buffer 4× the path's pipe |",
            "| connection set-up | none | a three-way handshake (one round trip before the first data) |",
            "",
            "Scenarios: every link has 30 ms of delay; a dumbbell's round trip is 0.18 s (sender, left "
            "router, right router, receiver). Access links run at 10× the bottleneck with 1 GiB buffers, "
            "so only the bottleneck drops. The bottleneck buffer is one bandwidth-delay product "
            "(rate × 0.18 s) or a fifth of it. Flows start spread evenly over the first second. "
            "Unlimited transfers run for 60 s; a finite transfer is a 60 s fair share of the bottleneck "
            "(rate × 60 s / 1024 / flows sharing it, in packets) and the run stops when all are done or "
            f"at {LIMIT:g} s. The parking lot has three bottlenecks in a row; a group of long flows "
            "crosses all three (round trip 0.3 s) and one group of cross flows each bottleneck alone, "
            "10 flows per group. 1 Gb/s with 1000 flows is left out: ns-3's routers look every packet "
            "up over all their interfaces, and such a run would carry ten times the packets of "
            f"100 Mb/s × 1000, which took it {self.ns3_minutes(100e6, 1000)} here. "
            "Goodput is what the receivers got in order, over the run (finite: "
            "until the last completion); the Jain index is over the flows' goodputs (finite: size "
            "over transfer time); loss and mean queue are the bottleneck's (parking lot: the largest "
            "loss of the three, the first bottleneck's queue).",
            "",
            "Two kinds of rows widen the set: mixed round trips (the senders' access links at 30, 60 and "
            "90 ms in turn, round trips 0.18, 0.24 and 0.30 s on one bottleneck) and staggered starts "
            f"(flows joining over {STAGGER_SPREAD:g} s with a seeded jitter of up to {STAGGER_JITTER:g} s, "
            "the same starts on both sides). velk2 runs every row with seeds "
            + ", ".join(map(str, SEEDS)) + " (NewReno at 100 Mb/s × 100 with one BDP: "
            + ", ".join(map(str, SEEDS_NEWRENO_100x100)) + "); its seed draws the drops among a "
            "step's packets. The tables show the first seed and the spread over all; ns-3, whose runs "
            "here have nothing random left to draw, runs once.",
            "",
        ]

    def ns3_minutes(self, rate, flows):
        walls = [m["ns-3"].wall for r, m in self.rows if "ns-3" in m and r.rate == rate and r.flows == flows
                 and r.kind == "base" and r.topology == "dumbbell"]
        return f"{min(walls) / 60:.0f} to {max(walls) / 60:.0f} minutes" if walls else "? minutes"

    def wall(self, host):
        return sum(m[host].wall for _, m in self.rows if host in m)

    def headline(self):
        lines = ["## Headline", ""]
        rows = [(r, m) for r, m in self.compared("dumbbell", "unlimited")
                if r.variant == "newreno" and r.flows >= 10]
        off = [r for r, m in rows if abs(ratio(m["velk2"].goodput, m["ns-3"].goodput) - 1) > GOODPUT_GAP]
        lines.append(f"- NewReno goodput within 10 % of ns-3 on every dumbbell row with at least 10 flows: "
                     f"**{'yes' if not off else 'no'}** ({len(rows) - len(off)} of {len(rows)} rows"
                     + (f"; not: {', '.join(self.label(r) for r in off)}" if off else "") + ").")
        finite = self.compared("dumbbell", "finite") + self.compared("parking-lot", "finite")
        both = [r for r, m in finite if m["ns-3"].unfinished]
        slow = [r for r, m in finite if late(m["velk2"], m["ns-3"])]
        lines.append(f"- Every finite transfer done within 1.5× ns-3's last completion: "
                     f"**{'yes' if not slow else 'no'}** ({len(finite) - len(slow)} of {len(finite)} rows"
                     + (f"; not: {', '.join(self.label(r) for r in slow)}" if slow else "") + ")"
                     + (f"; in {len(both)} rows ns-3 too leaves transfers unfinished at {LIMIT:g} s "
                        "(one flow at 100 Mb/s, up to 10 at 1 Gb/s: windows that grow by one packet per "
                        "round trip from 200 packets do not carry their fair share in time), and there "
                        "the data delivered by then is compared"
                        if both else "") + ".")
        compared = [(r, m) for r, m in self.rows if len(m) == 2]
        flagged = [r for r, m in compared if flags(m["velk2"], m["ns-3"], r.transfer == "finite")]
        base = [r for r, _ in compared if r.kind == "base"]
        lines.append(f"- Rows beyond 10 % goodput (unlimited transfers), 1.5× loss (where either "
                     f"exceeds {100 * LOSS_FLOOR:g} %), 0.05 Jain, or late finite transfers: "
                     f"{sum(r.kind == 'base' for r in flagged)} of {len(base)}"
                     + (f"; of the rows with mixed round trips or staggered starts "
                        f"{sum(r.kind != 'base' for r in flagged)} of {len(compared) - len(base)}"
                        if len(compared) > len(base) else "")
                     + "; their causes are under *Residual gaps*.")
        lines += self.headline_seeds() + self.headline_loss() + self.headline_gigabit() + self.headline_resent()
        lines.append("")
        return lines

    @staticmethod
    def loss_within(v, n):
        lo, hi = sorted((v.loss, n.loss))
        return lo > 0 and hi / lo <= LOSS_FACTOR

    @staticmethod
    def span(values, show):
        values = [x for x in values if not math.isnan(x)]
        if not values:
            return "–"
        lo, hi = min(values), max(values)
        return show(lo) if show(lo) == show(hi) else f"{show(lo)}–{show(hi)}"

    def headline_seeds(self):
        want = dict(topology="dumbbell", rate=100e6, flows=100, buffer_bdp=1, variant="newreno",
                    transfer="unlimited")
        found = [(r, m) for r, m in self.rows if r.kind == "base" and len(m) == 2
                 and all(getattr(r, k) == v for k, v in want.items())]
        if not found:
            return []
        row, m = found[0]
        n = m["ns-3"]
        seeds = self.seeds[row.name]
        good = [v for v in seeds if self.loss_within(v, n) and v.jain >= 0.95]
        return [f"- NewReno at 100 Mb/s × 100, BDP: loss within 1.5× ns-3 and Jain ≥ 0.95 on each "
                f"velk2 seed: **{'yes' if len(good) == len(seeds) == len(row.seeds('velk2')) else 'no'}** "
                f"({len(good)} of {len(row.seeds('velk2'))} seeds; loss "
                f"{self.span([v.loss for v in seeds], pct)} against {pct(n.loss)}, Jain "
                f"{self.span([v.jain for v in seeds], lambda x: f'{x:.3f}')} against {n.jain:.3f})."]

    def headline_loss(self):
        rows = [(r, m) for r, m in self.rows if len(m) == 2 and r.topology == "dumbbell" and r.flows >= 10
                and max(m["velk2"].loss, m["ns-3"].loss) > LOSS_FLOOR]
        if not rows:
            return []
        off = [(r, m) for r, m in rows if not self.loss_within(m["velk2"], m["ns-3"])]
        every = [r for r, m in rows if all(self.loss_within(v, m["ns-3"]) for v in self.seeds[r.name])]
        return [f"- Every lossy dumbbell row of at least 10 flows (either side above "
                f"{100 * LOSS_FLOOR:g} %) within 1.5× ns-3's loss: **{'yes' if not off else 'no'}** "
                f"({len(rows) - len(off)} of {len(rows)} rows on velk2's first seed, {len(every)} on "
                f"every seed" + (f"; not: " + ", ".join(
                    f"{self.label(r, kind=True)} {fmt(ratio(m['velk2'].loss, m['ns-3'].loss))}×"
                    for r, m in off) if off else "") + "); the causes are under *Residual gaps*."]

    def headline_gigabit(self):
        rows = [(r, m) for r, m in self.compared("dumbbell", "unlimited") if r.rate == 1e9 and r.flows in (10, 100)]
        if not rows:
            return []
        ratios = [ratio(m["velk2"].goodput, m["ns-3"].goodput) for _, m in rows]
        off = [(r, q) for (r, _), q in zip(rows, ratios) if abs(q - 1) > GOODPUT_GAP]
        return [f"- 1 Gb/s × 10 and × 100 goodput within 10 % of ns-3: **{'yes' if not off else 'no'}** "
                f"({len(rows) - len(off)} of {len(rows)} unlimited rows, ratios "
                f"{self.span(ratios, lambda x: f'{x:.2f}')}"
                + (f"; not: " + ", ".join(f"{self.label(r)} {q:.2f}" for r, q in off) if off else "") + ")."]

    def headline_resent(self):
        rows = [(r, m) for r, m in self.rows if len(m) == 2
                and min(m["velk2"].loss, m["ns-3"].loss) > LOSS_FLOOR]
        if not rows:
            return []
        parts = []
        for host in HOSTS:
            values = sorted(m[host].resent_lost for _, m in rows)
            above = sum(x > RESENT_LOST_LIMIT for x in values)
            parts.append(f"{host} median {values[len(values) // 2]:.2f} (range {values[0]:.2f}–{values[-1]:.2f}; "
                         f"above {RESENT_LOST_LIMIT:g} in {above} rows)")
        return [f"- Resent over lost (payload sent again over packets dropped at the bottlenecks; above 1 a TCP "
                f"resends what was never lost), over the {len(rows)} rows where both lose more than "
                f"{100 * LOSS_FLOOR:g} %: " + "; ".join(parts) + "."]

    @staticmethod
    def label(row, kind=False):
        extra = ""
        if kind or row.transfer == "finite":
            extra += "" if row.transfer == "unlimited" else " finite"
        if kind and row.kind == "mixed":
            extra += " mixed round trips"
        elif kind and row.kind == "staggered":
            extra += " staggered"
        return (f"{rate_name(row.rate)} × {row.flows} {row.variant} "
                f"{'BDP' if row.buffer_bdp == 1 else f'{row.buffer_bdp:g} BDP'}"
                + ("" if row.topology == "dumbbell" else " parking lot") + extra)

    def tables(self):
        lines = []
        for topology, title in (("dumbbell", "Dumbbells"), ("parking-lot", "Parking lot")):
            for transfer in ("unlimited", "finite"):
                rows = self.compared(topology, transfer)
                if not rows:
                    continue
                lines += [f"## {title}, {transfer} transfers", ""]
                lines += self.table(rows, transfer == "finite", topology == "parking-lot")
                lines.append("")
        mixed = self.compared("dumbbell", "unlimited", "mixed")
        if mixed:
            delays = ", ".join(f"{1000 * d:g}" for d in mixed[0][0].access_delays)
            trips = ", ".join(f"{t:.2f}" for t in mixed[0][0].groups())
            lines += ["## Dumbbells, mixed round trips", "",
                      f"The senders' access links have delays of {delays} ms in turn (flow i the i-th "
                      f"mod 3), so equal groups of flows have round trips of {trips} s over one "
                      "bottleneck; its buffer is still a BDP of 0.18 s. Unlimited transfers, starts "
                      "as in the rows above.", ""]
            lines += self.table(mixed, False, False, groups=True)
            lines.append("")
        staggered = self.compared("dumbbell", "unlimited", "staggered")
        if staggered:
            row = staggered[0][0]
            lines += ["## Dumbbells, staggered starts", "",
                      f"Flow i of n starts at i × {row.start_spread:g} s / n plus a uniform draw from "
                      f"[0, {row.start_jitter:g}) s, drawn once per row (the same starts for both "
                      "simulators and for every velk2 seed). Unlimited transfers to 60 s; the Jain "
                      "index is over each flow's goodput from its start.", ""]
            lines += self.table(staggered, False, False)
            lines.append("")
        return lines

    def table(self, rows, finite, parking, groups=False):
        head = ["rate", "flows", "buffer", "variant",
                "goodput Mb/s v / n", "ratio", "loss v / n", "ratio", "Jain v / n",
                "loss v seeds", "Jain v seeds",
                "mean queue v / n", "ratio", "resent v / n", "resent/lost v / n"]
        if finite:
            head += ["last done s v / n", "ratio", "unfinished v / n"]
        if parking:
            head += ["loss per bottleneck v / n"]
        if groups:
            head += ["goodput per flow Mb/s by round trip v / n"]
        head += ["flags"]
        lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        for row, m in rows:
            v, n = m["velk2"], m["ns-3"]
            cells = [rate_name(row.rate), str(row.flows), "BDP" if row.buffer_bdp == 1 else f"{row.buffer_bdp:g} BDP",
                     row.variant,
                     f"{v.goodput:.2f} / {n.goodput:.2f}", fmt(ratio(v.goodput, n.goodput)),
                     f"{pct(v.loss)} / {pct(n.loss)}", fmt(ratio(v.loss, n.loss)),
                     f"{v.jain:.3f} / {n.jain:.3f}",
                     self.span([s.loss for s in self.seeds[row.name]], pct),
                     self.span([s.jain for s in self.seeds[row.name]], lambda x: f"{x:.3f}"),
                     f"{kb(v.queue)} / {kb(n.queue)}", fmt(ratio(v.queue, n.queue)),
                     f"{pct(v.resent_share)} / {pct(n.resent_share)}",
                     f"{fmt(v.resent_lost)} / {fmt(n.resent_lost)}"]
            if groups:
                cells += ["; ".join(f"{t:.2f} s: {a:.3g} / {b:.3g}"
                                    for t, a, b in zip(row.groups(), v.group_goodput, n.group_goodput))]
            if finite:
                cells += [f"{fmt(v.last)} / {fmt(n.last)}", fmt(ratio(v.last, n.last)),
                          f"{v.unfinished} / {n.unfinished}"]
            if parking:
                cells += [", ".join(f"{100 * a:.2f}/{100 * b:.2f}" for a, b in zip(v.losses, n.losses)) + " %"]
            cells.append(", ".join(flags(v, n, finite)) or "")
            lines.append("| " + " | ".join(cells) + " |")
        seeds = sorted({len(self.seeds[row.name]) for row, _ in rows})
        lines += ["", "v: velk2, n: ns-3; ratio: velk2 / ns-3; resent: retransmitted payload over delivered "
                  "payload; resent/lost: retransmitted payload over packets dropped at the bottleneck(s), "
                  "in packets (– where nothing was lost); v seeds: min–max over velk2's "
                  + "/".join(map(str, seeds)) + " seeds (the other velk2 columns and the flags are its first "
                  "seed's; ns-3 runs once)."]
        return lines

    def notes(self):
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "residual-gaps.md")
        try:
            with open(path) as f:
                return ["", f.read().rstrip()]
        except OSError:
            return []


class Figures:
    def __init__(self, report):
        self.report = report
        self.drawn = []

    def find(self, kind="base", **want):
        for row, m in self.report.rows:
            if row.kind == kind and all(getattr(row, k) == v for k, v in want.items()):
                return row, m
        return None, None

    def save(self, fig, name, caption):
        path = os.path.join(self.report.args.figures, name)
        fig.tight_layout()
        fig.savefig(path, dpi=110, bbox_inches="tight")
        self.drawn.append((name, caption))

    def draw(self):
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        self.plt = plt
        for method in (self.goodput_per_flow, self.scatter_loss_queue, self.cwnd, self.completion,
                       self.queue_series, self.loop_delay, self.drops, self.sack, self.round_trips,
                       self.seed_spread):
            method()
            plt.close("all")

    def candidates(self, pairs):
        found = []
        for want in pairs:
            row, m = self.find(**want)
            if row is not None and len(m) == 2:
                found.append((row, m))
        return found

    def goodput_per_flow(self):
        rows = self.candidates([
            dict(topology="dumbbell", rate=10e6, flows=10, buffer_bdp=1, variant="newreno", transfer="unlimited"),
            dict(topology="dumbbell", rate=100e6, flows=10, buffer_bdp=1, variant="newreno", transfer="unlimited"),
            dict(topology="dumbbell", rate=100e6, flows=100, buffer_bdp=1, variant="newreno", transfer="unlimited"),
            dict(topology="dumbbell", rate=10e6, flows=100, buffer_bdp=1, variant="newreno", transfer="unlimited"),
            dict(topology="parking-lot", rate=10e6, flows=10, buffer_bdp=1, variant="newreno", transfer="unlimited"),
            dict(topology="parking-lot", rate=100e6, flows=10, buffer_bdp=1, variant="newreno", transfer="unlimited"),
        ])
        if not rows:
            return
        fig, axes = self.plt.subplots(1, len(rows), figsize=(4.2 * len(rows), 3.4), squeeze=False)
        for ax, (row, m) in zip(axes[0], rows):
            for host, style, colour in (("ns-3", "o", "tab:blue"), ("velk2", "x", "tab:orange")):
                g = m[host].flow_goodput
                ax.plot(range(len(g)), g, style, ms=4, color=colour, label=host)
                # A running mean shows a trend along the flows' order.
                k = max(1, len(g) // 10)
                if k > 1:
                    mean = [sum(g[i:i + k]) / k for i in range(len(g) - k + 1)]
                    ax.plot([i + (k - 1) / 2 for i in range(len(mean))], mean, "-", color=colour, lw=1.2)
            ax.set_title(Report.label(row), fontsize=9)
            ax.set_xlabel("flow (parking lot: long, cross 1, 2, 3 in turn)" if row.topology != "dumbbell" else "flow")
            ax.set_ylabel("goodput, Mb/s")
            ax.set_ylim(bottom=0)
            ax.legend(fontsize=8)
        self.save(fig, "goodput-per-flow.png",
                  "Goodput of every flow in the order the flows were created (and started), unlimited "
                  "transfers, NewReno; lines: running means over a tenth of the flows.")

    def scatter_loss_queue(self):
        rows = self.report.compared("dumbbell", "unlimited") + self.report.compared("parking-lot", "unlimited")
        if not rows:
            return
        fig, (a, b, c) = self.plt.subplots(1, 3, figsize=(14, 4.2))
        colours = {10e6: "tab:blue", 100e6: "tab:orange", 1e9: "tab:green"}
        for row, m in rows:
            v, n = m["velk2"], m["ns-3"]
            marker = "o" if row.variant == "newreno" else "^"
            fill = colours.get(row.rate, "k") if row.buffer_bdp == 1 else "none"
            kw = dict(marker=marker, mec=colours.get(row.rate, "k"), mfc=fill, ls="none", ms=6)
            a.plot(max(n.loss, 1e-5), max(v.loss, 1e-5), **kw)
            b.plot(n.queue / n.buffer, v.queue / v.buffer, **kw)
            c.plot(n.goodput / (row.rate / 1e6), v.goodput / (row.rate / 1e6), **kw)
        a.set_xscale("log"); a.set_yscale("log")
        lim = [1e-5, 1]
        a.plot(lim, lim, "k:", lw=1); a.plot(lim, [x * 1.5 for x in lim], "k--", lw=0.5)
        a.plot(lim, [x / 1.5 for x in lim], "k--", lw=0.5)
        a.set_xlabel("ns-3 loss rate"); a.set_ylabel("velk2 loss rate"); a.set_title("bottleneck loss (1e-5: none)")
        b.plot([0, 1], [0, 1], "k:", lw=1)
        b.set_xlabel("ns-3 mean queue / buffer"); b.set_ylabel("velk2 mean queue / buffer"); b.set_title("mean queue")
        c.plot([0, 1], [0, 1], "k:", lw=1); c.plot([0, 1], [0, 1.1], "k--", lw=0.5); c.plot([0, 1], [0, 0.9], "k--", lw=0.5)
        c.set_xlabel("ns-3 goodput / bottleneck rate"); c.set_ylabel("velk2 goodput / bottleneck rate")
        c.set_title("goodput"); c.set_xlim(0.3, 1.0); c.set_ylim(0.3, 1.0)
        from matplotlib.lines import Line2D
        handles = [Line2D([], [], marker="o", ls="none", color=col, label=rate_name(r)) for r, col in colours.items()]
        handles += [Line2D([], [], marker="o", ls="none", mec="k", mfc="k", label="NewReno, 1 BDP"),
                    Line2D([], [], marker="^", ls="none", mec="k", mfc="none", label="Reno, open: 0.2 BDP")]
        c.legend(handles=handles, fontsize=8, loc="lower right")
        self.save(fig, "loss-queue-goodput.png",
                  "Every unlimited row: velk2 against ns-3 for loss rate, mean queue and goodput "
                  "(dotted: equal; dashed: the flag limits).")

    def cwnd(self):
        rows = self.candidates([
            dict(topology="dumbbell", rate=10e6, flows=1, buffer_bdp=1, variant="newreno", transfer="unlimited"),
            dict(topology="dumbbell", rate=10e6, flows=1, buffer_bdp=0.2, variant="newreno", transfer="unlimited"),
            dict(topology="dumbbell", rate=10e6, flows=10, buffer_bdp=1, variant="newreno", transfer="unlimited"),
            dict(topology="dumbbell", rate=100e6, flows=10, buffer_bdp=1, variant="newreno", transfer="unlimited"),
            dict(topology="dumbbell", rate=10e6, flows=10, buffer_bdp=1, variant="reno", transfer="unlimited"),
            dict(topology="dumbbell", rate=100e6, flows=10, buffer_bdp=0.2, variant="newreno", transfer="unlimited"),
            dict(topology="dumbbell", rate=100e6, flows=100, buffer_bdp=1, variant="newreno", transfer="unlimited"),
        ])
        if not rows:
            return
        fig, axes = self.plt.subplots(len(rows), 1, figsize=(11, 2.6 * len(rows)), squeeze=False)
        for ax, (row, m) in zip(axes[:, 0], rows):
            for host in ("ns-3", "velk2"):
                s = m[host].result["cwnd"]
                ax.plot([s["interval"] * (i + 1) for i in range(len(s["values"]))], s["values"], lw=0.9, label=host)
            ax.set_title(Report.label(row) + ", flow 0", fontsize=9)
            ax.set_ylabel("cwnd, packets")
            ax.legend(fontsize=8, loc="upper right")
        axes[-1, 0].set_xlabel("time, s")
        self.save(fig, "cwnd.png",
                  "Congestion window of flow 0 over time, with the inflation during fast recovery "
                  "(ns-3: `CongestionWindowInflated`, in segments of 982 bytes).")

    def completion(self):
        rows = self.report.compared("dumbbell", "finite")
        rows = [(r, m) for r, m in rows if r.variant == "newreno" and r.buffer_bdp == 1 and r.flows >= 10
                and m["velk2"].finished and m["ns-3"].finished]
        if not rows:
            return
        columns = min(4, len(rows))
        lines = (len(rows) + columns - 1) // columns
        fig, axes = self.plt.subplots(lines, columns, figsize=(3.6 * columns, 3.0 * lines), squeeze=False)
        for ax in axes.flat[len(rows):]:
            ax.axis("off")
        for ax, (row, m) in zip(axes.flat, rows):
            for host in ("ns-3", "velk2"):
                done = sorted(c for c in m[host].completions if c is not None)
                ax.step(done, [(i + 1) / len(m[host].completions) for i in range(len(done))], where="post", label=host)
            ax.set_title(Report.label(row), fontsize=8)
            ax.set_xlabel("completion time, s")
            ax.set_ylim(0, 1.02)
            ax.set_ylabel("share of flows done")
        axes[0, 0].legend(fontsize=8)
        self.save(fig, "completion.png", "Completion times of the finite transfers (each a 60 s fair share), NewReno, one BDP.")

    def queue_series(self):
        rows = self.candidates([
            dict(topology="dumbbell", rate=10e6, flows=10, buffer_bdp=1, variant="newreno", transfer="unlimited"),
            dict(topology="dumbbell", rate=100e6, flows=100, buffer_bdp=1, variant="newreno", transfer="unlimited"),
            dict(topology="dumbbell", rate=100e6, flows=100, buffer_bdp=0.2, variant="newreno", transfer="unlimited"),
        ])
        if not rows:
            return
        fig, axes = self.plt.subplots(len(rows), 1, figsize=(11, 2.6 * len(rows)), squeeze=False)
        for ax, (row, m) in zip(axes[:, 0], rows):
            for host in ("ns-3", "velk2"):
                s = m[host].result["queue"]
                ax.plot([s["interval"] * (i + 1) for i in range(len(s["values"]))],
                        [q / 1000 for q in s["values"]], lw=0.8, label=host)
            ax.axhline(m["velk2"].buffer / 1000, color="k", lw=0.5, ls=":")
            ax.set_title(Report.label(row), fontsize=9)
            ax.set_ylabel("queue, kB")
            ax.legend(fontsize=8, loc="upper right")
        axes[-1, 0].set_xlabel("time, s")
        self.save(fig, "queue.png", "Bottleneck queue over time (dotted: the buffer).")

    def loop_delay(self):
        """A window less the queue is what the loop itself holds: its delay times the rate."""
        rows = self.candidates([
            dict(topology="dumbbell", rate=10e6, flows=1, buffer_bdp=1, variant="newreno", transfer="unlimited"),
        ])
        if not rows:
            return
        fig, ax = self.plt.subplots(figsize=(11, 3.2))
        medians = {}
        for row, m in rows:
            for host in ("ns-3", "velk2"):
                r = m[host].result
                rate = row.rate / 8
                points = [(r["cwnd"]["interval"] * (i + 1), (c * 1024 - q) / rate)
                          for i, (c, q) in enumerate(zip(r["cwnd"]["values"], r["queue"]["values"]))]
                # Only where the queue holds the rest of the window (a window below the
                # pipe says nothing about the loop).
                queue = r["queue"]["values"]
                points = [(t, d) for (t, d), q in zip(points, queue) if q > 10 * 1024]
                if points:
                    medians[host] = sorted(d for _, d in points)[len(points) // 2]
                ax.plot([t for t, _ in points], [d for _, d in points], ".", ms=1.5, label=host)
        ax.axhline(0.18, color="k", lw=0.5, ls=":")
        ax.set_ylim(0.15, 0.25)
        ax.set_xlabel("time, s"); ax.set_ylabel("(window − queue) / rate, s")
        ax.set_title("10 Mb/s × 1, one BDP, no loss: the feedback loop's own delay while the queue is "
                     "above ten packets (dotted: 0.18 s of links)", fontsize=9)
        ax.legend(fontsize=8, markerscale=6)
        self.save(fig, "loop-delay.png",
                  "The feedback loop of one flow without loss, median over the points: velk2 "
                  f"{medians.get('velk2', float('nan')):.4f} s, ns-3 {medians.get('ns-3', float('nan')):.4f} s, "
                  "against 0.18 s of links.")

    def drops(self):
        rows = self.candidates([
            dict(topology="dumbbell", rate=10e6, flows=10, buffer_bdp=1, variant="newreno", transfer="unlimited"),
            dict(topology="dumbbell", rate=100e6, flows=100, buffer_bdp=1, variant="newreno", transfer="unlimited"),
        ])
        if not rows:
            return
        fig, axes = self.plt.subplots(len(rows), 1, figsize=(11, 2.6 * len(rows)), squeeze=False)
        for ax, (row, m) in zip(axes[:, 0], rows):
            for host, colour in (("ns-3", "tab:blue"), ("velk2", "tab:orange")):
                s = m[host].result["drops"]
                times = [s["interval"] * (i + 1) for i, d in enumerate(s["values"]) if d > 0]
                packets_lost = [d / 1024 for d in s["values"] if d > 0]
                sign = 1 if host == "ns-3" else -1
                ax.vlines(times, 0, [sign * p for p in packets_lost], color=colour, lw=0.8,
                          label=f"{host}: {len(times)} intervals with drops")
            ax.axhline(0, color="k", lw=0.5)
            ax.set_title(Report.label(row) + " (ns-3 up, velk2 down)", fontsize=9)
            ax.set_ylabel("packets dropped per 0.03 s")
            ax.legend(fontsize=8, loc="upper right")
        axes[-1, 0].set_xlabel("time, s")
        self.save(fig, "drops.png",
                  "Drops at the bottleneck over time (legend: 0.03 s intervals with drops). Compare the "
                  "size of the common slow start's burst and the number of later loss episodes.")

    def sack(self):
        for row in plan(self.report.args.quick):
            if not row.sack:
                break
        else:
            return
        off = load(result_path(self.report.args.runs, row, "ns-3"))
        on_row = Row(row.topology, row.rate, row.flows, row.buffer_bdp, row.variant, row.transfer)
        on = {h: load(result_path(self.report.args.runs, on_row, h)) for h in HOSTS}
        if off is None or any(r is None for r in on.values()):
            return
        fig, ax = self.plt.subplots(figsize=(11, 3.2))
        for label, result in (("ns-3, SACK on", on["ns-3"]), ("ns-3, SACK off", off), ("velk2", on["velk2"])):
            s = result["cwnd"]
            g = Measures(result).goodput
            ax.plot([s["interval"] * (i + 1) for i in range(len(s["values"]))], s["values"], lw=0.9,
                    label=f"{label}: {g:.2f} Mb/s")
        ax.set_title(Report.label(on_row) + ", flow 0 (legend: goodput of all flows)", fontsize=9)
        ax.set_xlabel("time, s"); ax.set_ylabel("cwnd, packets"); ax.legend(fontsize=8)
        self.save(fig, "sack.png",
                  "Why SACK is on in ns-3: without it, the flows recover from the large loss at the end "
                  "of their common slow start one hole per round trip or by timeouts, and the link "
                  "stays underused for most of the run.")

    def round_trips(self):
        rows = self.report.compared("dumbbell", "unlimited", "mixed")
        if not rows:
            return
        fig, axes = self.plt.subplots(1, len(rows), figsize=(3.4 * len(rows), 3.2), squeeze=False)
        for ax, (row, m) in zip(axes[0], rows):
            for host, style, colour, shift in (("ns-3", "o", "tab:blue", -0.004), ("velk2", "x", "tab:orange", 0.004)):
                g = m[host].flow_goodput
                trips = [row.groups()[i % len(row.groups())] + shift for i in range(len(g))]
                ax.plot(trips, g, style, ms=3, color=colour, alpha=0.6)
                ax.plot([t + shift for t in row.groups()], m[host].group_goodput, "-", color=colour, lw=1.5,
                        label=host)
            ax.set_title(Report.label(row), fontsize=9)
            ax.set_xlabel("round trip of links, s")
            ax.set_ylabel("goodput per flow, Mb/s")
            ax.set_ylim(bottom=0)
            ax.legend(fontsize=8)
        self.save(fig, "round-trips.png",
                  "Mixed round trips: every flow's goodput against its round trip (points) and each group's "
                  "mean (lines).")

    def seed_spread(self):
        """Loss and Jain of every velk2 seed against ns-3's single run, unlimited dumbbell rows."""
        rows = [(r, m) for r, m in self.report.rows if len(m) == 2 and r.topology == "dumbbell"
                and r.transfer == "unlimited" and r.flows >= 10]
        if not rows:
            return
        fig, (a, b) = self.plt.subplots(1, 2, figsize=(11, 4.2))
        markers = {"base": "o", "mixed": "s", "staggered": "D"}
        for row, m in rows:
            n = m["ns-3"]
            seeds = self.report.seeds[row.name]
            kw = dict(marker=markers[row.kind], ls="-", lw=0.6, ms=4,
                      color="tab:orange" if row.variant == "newreno" else "tab:purple",
                      mfc="none" if row.buffer_bdp != 1 else None)
            a.plot([max(n.loss, 1e-5)] * len(seeds), [max(v.loss, 1e-5) for v in seeds], **kw)
            b.plot([n.jain] * len(seeds), [v.jain for v in seeds], **kw)
        a.set_xscale("log"); a.set_yscale("log")
        lim = [1e-5, 1]
        a.plot(lim, lim, "k:", lw=1); a.plot(lim, [x * 1.5 for x in lim], "k--", lw=0.5)
        a.plot(lim, [x / 1.5 for x in lim], "k--", lw=0.5)
        a.set_xlabel("ns-3 loss rate"); a.set_ylabel("velk2 loss rate, every seed")
        b.plot([0.5, 1], [0.5, 1], "k:", lw=1); b.plot([0.5, 1], [0.45, 0.95], "k--", lw=0.5)
        b.plot([0.5, 0.95], [0.55, 1.0], "k--", lw=0.5)
        b.set_xlabel("ns-3 Jain index"); b.set_ylabel("velk2 Jain index, every seed")
        from matplotlib.lines import Line2D
        handles = [Line2D([], [], marker=mk, ls="none", color="k", mfc="none", label=k) for k, mk in markers.items()]
        handles += [Line2D([], [], color="tab:orange", label="NewReno"), Line2D([], [], color="tab:purple", label="Reno")]
        b.legend(handles=handles, fontsize=8, loc="lower right")
        self.save(fig, "seeds.png",
                  "Unlimited dumbbell rows of at least 10 flows: velk2's loss and Jain index on each of its "
                  "seeds (joined by a line) against ns-3's one run; open markers: a fifth of a BDP; dashed: "
                  "the flag limits.")

    def section(self):
        lines = ["## Figures", ""]
        for name, caption in self.drawn:
            label = name[:-len(".png")]
            lines += [f"![{label}](figures/validation/{name})", "", f"*{label}*: {caption}", ""]
        return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=("plan", "report"))
    size = parser.add_mutually_exclusive_group(required=True)
    size.add_argument("--quick", action="store_true")
    size.add_argument("--full", action="store_true")
    parser.add_argument("runs")
    parser.add_argument("--doc")
    parser.add_argument("--figures")
    parser.add_argument("--info", action="append", default=[])
    args = parser.parse_args()
    if args.command == "plan":
        command_plan(args)
    else:
        if not args.doc or not args.figures:
            parser.error("report needs --doc and --figures")
        Report(args).write()
    return 0


if __name__ == "__main__":
    sys.exit(main())
