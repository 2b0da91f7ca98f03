"""Slowdown percentiles against load, from the sweep.csv of examples/study/loads.json:
one panel per flow-size bucket, the median, 95th and 99th percentile slowdown of the
completed flows, averaged over the seeds with a bar from the lowest to the highest.

    /usr/bin/python3 examples/study/plot.py out/study/sweep.csv out/study/slowdown.png
"""

import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import pandas as pd

POINTS = (("slowdown_median", "median"), ("slowdown_p95", "95 %"), ("slowdown_p99", "99 %"))


def main(sweep_csv, figure):
    runs = pd.read_csv(sweep_csv)
    if (runs.status != "done").any():
        raise SystemExit(f"{sweep_csv}: not every run is done")
    buckets = [c[len("size "):-len(":completed")] for c in runs.columns
               if c.startswith("size ") and c.endswith(":completed") and runs[c].sum() > 0]
    table = runs.groupby("workload.load")
    fig, axes = plt.subplots(1, len(buckets), figsize=(4 * len(buckets), 3.6), sharey=True, squeeze=False)
    for ax, bucket in zip(axes[0], buckets):
        for column, label in POINTS:
            values = table[f"size {bucket}:{column}"]
            mean = values.mean()
            ax.errorbar(mean.index, mean, yerr=[mean - values.min(), values.max() - mean], marker="o",
                        capsize=3, label=label)
        flows = int(table[f"size {bucket}:completed"].sum().sum())
        ax.set_title(f"{bucket} ({flows} completed, all runs)")
        ax.set_xlabel("load of the host links")
        ax.grid(True, alpha=0.3)
    axes[0][0].set_ylabel("slowdown (fct / ideal)")
    axes[0][0].legend()
    fig.suptitle("Hadoop flow sizes on a k=4 fat tree of 100 Mb/s hosts, 2:1 oversubscribed: 3 seeds per load")
    fig.tight_layout()
    fig.savefig(figure, dpi=100)
    columns = ["connections", "completed"] + [c for c, _ in POINTS]
    print(table[columns].mean().round(3).to_string())


if __name__ == "__main__":
    main(*sys.argv[1:])
