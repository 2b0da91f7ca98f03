#!/usr/bin/python3
"""Two validation reports side by side: every row of the old one against the same row of the new.

  compare.py OLD.md NEW.md

Reads the tables of docs/validation.md as written by validate.py (columns found by their headings,
so reports with more columns compare too) and prints, per row, velk2's goodput, loss and Jain index
before and after, ns-3's (which should not move), and whether velk2 came closer to ns-3 or went
further on each measure. A change smaller than the tolerances below is "same". A move further that
stays within the new run's spread over velk2's seeds is marked so.
"""
import math
import re
import sys

# Changes in the gap to ns-3 smaller than these are noise, not a move.
GOODPUT_TOLERANCE = 0.01  # in |velk2 / ns-3 - 1|
LOSS_TOLERANCE = math.log(1.1)  # in |ln(velk2 / ns-3)|
JAIN_TOLERANCE = 0.01  # in |velk2 - ns-3|
LOSS_FLOOR = 0.0005  # below this on both sides a loss ratio says nothing (validate.py's floor)


def tables(path):
    """{(section, rate, flows, buffer, variant): {heading: cell}} for every table row."""
    rows = {}
    section = None
    heading = None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("## "):
                section, heading = line[3:], None
            elif line.startswith("| rate |"):
                heading = [c.strip() for c in line.strip("|").split("|")]
            elif heading and line.startswith("|") and not line.startswith("|---"):
                cells = [c.strip() for c in line.strip("|").split("|")]
                row = dict(zip(heading, cells))
                rows[(section, row["rate"], row["flows"], row["buffer"], row["variant"])] = row
            elif not line.startswith("|"):
                heading = None
    return rows


def pair(cell):
    """'9.28 / 9.57' or '1.37 % / 0.57 %' -> (9.28, 9.57) as fractions for percentages."""
    def one(text):
        text = text.strip()
        return float(text[:-1]) / 100 if text.endswith("%") else float(text)
    a, b = cell.split(" / ")
    return one(a), one(b)


def spread(cell):
    """'0.62 %–0.93 %' or '0.975' -> (low, high)."""
    parts = [p.strip() for p in cell.split("–")]
    values = [float(p[:-1]) / 100 if p.endswith("%") else float(p) for p in parts]
    return min(values), max(values)


def loss_gap(v, n):
    if max(v, n) <= LOSS_FLOOR:
        return 0.0
    if min(v, n) == 0:
        return math.inf
    return abs(math.log(v / n))


def verdict(before, after, tolerance):
    if math.isinf(before) and math.isinf(after):
        return "same"
    if after < before - tolerance:
        return "closer"
    if after > before + tolerance:
        return "further"
    return "same"


def main():
    old, new = tables(sys.argv[1]), tables(sys.argv[2])
    print("| table | rate | flows | buffer | variant | goodput v before → after (n) | loss v before → after (n) "
          "| Jain v before → after (n) | goodput | loss | Jain |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    further, counts, ns3_moved, missing = [], {}, [], []
    for key, o in old.items():
        n = new.get(key)
        if n is None:
            missing.append(key)
            continue
        g0, gn0 = pair(o["goodput Mb/s v / n"])
        g1, gn1 = pair(n["goodput Mb/s v / n"])
        l0, ln0 = pair(o["loss v / n"])
        l1, ln1 = pair(n["loss v / n"])
        j0, jn0 = pair(o["Jain v / n"])
        j1, jn1 = pair(n["Jain v / n"])
        if (gn0, ln0, jn0) != (gn1, ln1, jn1):
            ns3_moved.append(key)
        verdicts = [
            verdict(abs(g0 / gn0 - 1), abs(g1 / gn1 - 1), GOODPUT_TOLERANCE),
            verdict(loss_gap(l0, ln0), loss_gap(l1, ln1), LOSS_TOLERANCE),
            verdict(abs(j0 - jn0), abs(j1 - jn1), JAIN_TOLERANCE),
        ]
        # A move further that the new run's own seeds span is not told apart from noise.
        seeds = {"loss": n.get("loss v seeds"), "Jain": n.get("Jain v seeds")}
        notes = list(verdicts)
        for i, (measure, before) in enumerate((("loss", l0), ("Jain", j0)), start=1):
            if verdicts[i] == "further" and seeds[measure]:
                lo, hi = spread(seeds[measure])
                nearest = min(max(before, lo), hi)  # the seed value nearest the old one
                gap = loss_gap(nearest, ln1) if measure == "loss" else abs(nearest - jn1)
                old_gap = loss_gap(before, ln0) if measure == "loss" else abs(before - jn0)
                tolerance = LOSS_TOLERANCE if measure == "loss" else JAIN_TOLERANCE
                if gap <= old_gap + tolerance:
                    notes[i] = "further (within seed spread)"
        section, rate, flows, buffer, variant = key
        for v in verdicts:
            counts[(variant, v)] = counts.get((variant, v), 0) + 1
        if variant != "newreno" and "further" in verdicts:
            further.append((key, o, n, notes))
        print(f"| {section} | {rate} | {flows} | {buffer} | {variant} | {g0:.2f} → {g1:.2f} ({gn1:.2f}) "
              f"| {100 * l0:.2f} → {100 * l1:.2f} % ({100 * ln1:.2f}) | {j0:.3f} → {j1:.3f} ({jn1:.3f}) | "
              + " | ".join(notes) + " |")
    print()
    print("Moves per variant and measure (goodput, loss and Jain counted together): "
          + ", ".join(f"{variant} {v} {c}" for (variant, v), c in sorted(counts.items())) + ".")
    print()
    print(f"Rows other than NewReno further from ns-3 on some measure: {len(further)}"
          + ("" if not further else ":"))
    for key, o, n, notes in further:
        print(f"- {' '.join(key[1:])} ({key[0]}): goodput {o['goodput Mb/s v / n']} → "
              f"{n['goodput Mb/s v / n']}, loss {o['loss v / n']} → {n['loss v / n']} "
              f"(seeds {n.get('loss v seeds', '?')}), Jain {o['Jain v / n']} → {n['Jain v / n']} "
              f"(seeds {n.get('Jain v seeds', '?')}); {', '.join(notes)}")
    if ns3_moved:
        print(f"\nns-3's figures differ between the reports on {len(ns3_moved)} rows: "
              + "; ".join(" ".join(k[1:]) for k in ns3_moved))
    if missing:
        print(f"\nRows of the old report missing from the new: {len(missing)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
