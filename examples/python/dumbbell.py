# %% [markdown]
# # A dumbbell in Python
#
# Four TCP transfers (NewReno, Reno, Tahoe and a late NewReno) and a UDP stream share a
# 20 Mb/s bottleneck. The network is built through the `velk2` package, stepped in C++
# by `Network.run`, and its counters come back as numpy arrays.
#
# Run it as a script (cells are `# %%` comments, for editors that run them one by one):
#
#     PYTHONPATH=build/release/python /usr/bin/python3 examples/python/dumbbell.py [OUT_DIR]
#
# The figures are written as PNG files to OUT_DIR (default `out/python-dumbbell`).

# %%
import pathlib
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display needed
import matplotlib.pyplot as plt
import numpy as np

import velk2

out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "out/python-dumbbell")
out.mkdir(parents=True, exist_ok=True)

# %% [markdown]
# ## The network
# Senders 101.. feed router 1, receivers 201.. hang off router 2; 1 -> 2 is the
# bottleneck. Rates are in bytes per second, sizes in bytes, times in seconds. Links
# are added along the data path, so that each hop hears its upstream neighbour in the
# same step.

# %%
MBPS = 1e6 / 8  # bytes per second in one Mb/s
ACCESS = dict(srvrate=1000 * MBPS, srvcvsq=1.0, buffersize=4_000_000, propdelay=0.03)
BOTTLENECK = dict(srvrate=20 * MBPS, srvcvsq=1.0, buffersize=150_000, propdelay=0.03)
flows = [  # name, kind, TCP variant, start (s)
    ("newreno", "tcp", velk2.TcpVariant.NewReno, 0.0),
    ("reno", "tcp", velk2.TcpVariant.Reno, 0.5),
    ("tahoe", "tcp", velk2.TcpVariant.Tahoe, 1.0),
    ("late newreno", "tcp", velk2.TcpVariant.NewReno, 20.0),
    ("udp 4 Mb/s", "udp", None, 5.0),
]

net = velk2.Network()
senders = [101 + i for i in range(len(flows))]
receivers = [201 + i for i in range(len(flows))]
for node in [1, 2, *senders, *receivers]:
    net.add_node(node)
for s in senders:
    net.add_link(s, 1, **ACCESS)
bottleneck = net.add_link(1, 2, **BOTTLENECK)
for r in receivers:
    net.add_link(2, r, **ACCESS)
for r in receivers:
    net.add_link(r, 2, **ACCESS)
net.add_link(2, 1, **BOTTLENECK)
for s in senders:
    net.add_link(1, s, **ACCESS)
net.set_default_routes()
print(net.print_default_route(senders[0], receivers[0]), end="")

sources = {}
for (name, kind, variant, start), s, r in zip(flows, senders, receivers):
    if kind == "tcp":
        sources[name] = net.add_tcp(variant, s, r, start, 100_000_000)
    else:
        sources[name] = net.add_udp(s, r, 4 * MBPS, start, 100_000_000)

# %% [markdown]
# ## Running it
# 60 s of simulated time, every step kept (2 000 steps of 0.03 s).

# %%
velk2.set_randomseed(1)
result = net.run(until=60.0)
net.close()
print(result)
t = result.times

# %% [markdown]
# ## Congestion windows

# %%
fig, ax = plt.subplots(figsize=(9, 4))
for name, kind, _, _ in flows:
    if kind == "tcp":
        ax.plot(t, result.cwsize[:, result.app(sources[name])] / 1000, label=name, lw=0.8)
ax.set(xlabel="time (s)", ylabel="congestion window (kB)", title="TCP congestion windows")
ax.legend()
fig.tight_layout()
fig.savefig(out / "windows.png", dpi=120)

# %% [markdown]
# ## The bottleneck: queue and drops

# %%
link = result.link(bottleneck)
dt = np.diff(t, prepend=0.0)
fig, (queue, drops) = plt.subplots(2, 1, figsize=(9, 5), sharex=True)
queue.plot(t, result.inbuffsize[:, link] / 1000, lw=0.8)
queue.axhline(BOTTLENECK["buffersize"] / 1000, color="grey", ls="--", lw=0.8, label="buffer size")
queue.set(ylabel="queue (kB)", title="Bottleneck 1 -> 2")
queue.legend()
drops.plot(t, result.droppedsize[:, link] / dt / MBPS, lw=0.8, color="tab:red")
drops.set(xlabel="time (s)", ylabel="dropped (Mb/s)")
fig.tight_layout()
fig.savefig(out / "bottleneck.png", dpi=120)

# %% [markdown]
# ## Goodput
# In-order bytes delivered to each sink, as a rate over a sliding second.

# %%
window = int(round(1.0 / dt[-1]))  # steps in one second
fig, ax = plt.subplots(figsize=(9, 4))
for name, _, _, _ in flows:
    delivered = result.rcvdsn[:, result.app(sources[name] + 1)].filled(0).astype(float)
    rate = (delivered[window:] - delivered[:-window]) / (t[window:] - t[:-window])
    ax.plot(t[window:], rate / MBPS, label=name, lw=0.8)
ax.set(xlabel="time (s)", ylabel="goodput (Mb/s)", title="Goodput, 1 s sliding window")
ax.legend()
fig.tight_layout()
fig.savefig(out / "goodput.png", dpi=120)

# %% [markdown]
# ## Totals, with pandas

# %%
apps = result.apps_frame()
last = apps[apps.time == t[-1]].set_index("app")
table = [(name, last.loc[sources[name] + 1, "rcvdsn"] / 1e6,
          last.loc[sources[name], "sentsize"] - last.loc[sources[name], "sentsn"])
         for name, _, _, _ in flows]
print(f"{'connection':<14} {'delivered MB':>12} {'resent B':>10}")
for name, delivered, resent in table:
    print(f"{name:<14} {delivered:>12.1f} {resent:>10}")
links = result.links_frame()
lost = links[links.link == bottleneck].droppedsize.sum() / links[links.link == bottleneck].arrivedsize.sum()
print(f"bottleneck loss {100 * lost:.2f} %;  figures in {out}/")
