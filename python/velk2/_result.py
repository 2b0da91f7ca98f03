"""What Network.run returns."""

import numpy as np

COUNTERS = ("sentsize", "rcvdsize", "sentsn", "ackdsn", "cwsize", "rcvdsn")


class RunResult:
    """Counters sampled by Network.run; row i is the state after the i-th sampled step.

    times        (samples,)        seconds at the end of each sampled step
    link_ids     (links,)          library ids, in the order the links were added
    inbuffsize   (samples, links)  int64 bytes, as get_inbuffsize
    arrivedsize  (samples, links)  float64 wire bytes, as get_arrivedsize
    droppedsize  (samples, links)  float64 wire bytes, as get_droppedsize
    app_ids      (apps,)           every source and sink, in id order
    app_kinds    (apps,)           "tcp_source", "tcp_sink", "udp_source" or "udp_sink"
    sentsize, rcvdsize, sentsn, ackdsn, cwsize, rcvdsn   (samples, apps)
        int64 masked arrays, masked where the app's kind has no such counter.
        The cumulative ones (all but cwsize) are 64-bit values rebuilt from every
        step's reading, so they stay right past 2^31 where the C getters wrap.
    flows_frame()  for a network of velk2.load_scenario: one row per connection after
        the run's last step, velk2-sim's flows.csv (see Result.flows_frame)
    """

    def __init__(self, times, link_ids, inbuffsize, arrivedsize, droppedsize, app_ids, app_kinds,
                 counters, answered, flows=None):
        self.times = times
        self.link_ids = link_ids
        self.inbuffsize = inbuffsize
        self.arrivedsize = arrivedsize
        self.droppedsize = droppedsize
        self.app_ids = app_ids
        self.app_kinds = app_kinds
        for name in COUNTERS:
            mask = np.broadcast_to(~answered[name], counters[name].shape)
            setattr(self, name, np.ma.masked_array(counters[name], mask=mask))
        self._flows = flows

    def __repr__(self):
        return (f"<velk2.RunResult {len(self.times)} samples, {len(self.link_ids)} links, "
                f"{len(self.app_ids)} apps>")

    def link(self, linkid):
        """Column index of a link id in the link arrays."""
        return _index(self.link_ids, linkid, "link")

    def app(self, appid):
        """Column index of an app id in the app arrays."""
        return _index(self.app_ids, appid, "app")

    def links_frame(self):
        """One row per link per sample: time, link, inbuffsize, arrivedsize, droppedsize."""
        import pandas as pd

        samples, links = self.inbuffsize.shape
        return pd.DataFrame({
            "time": np.repeat(self.times, links),
            "link": np.tile(self.link_ids, samples),
            "inbuffsize": self.inbuffsize.ravel(),
            "arrivedsize": self.arrivedsize.ravel(),
            "droppedsize": self.droppedsize.ravel(),
        })

    def apps_frame(self):
        """One row per app per sample: time, app, kind and the six counters (missing where
        the kind has none, as pandas' nullable Int64)."""
        import pandas as pd

        samples, apps = self.sentsize.shape
        columns = {
            "time": np.repeat(self.times, apps),
            "app": np.tile(self.app_ids, samples),
            "kind": np.tile(np.array(self.app_kinds, dtype=object), samples),
        }
        for name in COUNTERS:
            values = getattr(self, name)
            columns[name] = pd.arrays.IntegerArray(values.data.ravel(), np.ma.getmaskarray(values).ravel())
        return pd.DataFrame(columns)

    def flows_frame(self):
        """One row per connection of the scenario, as velk2-sim's flows.csv for the same
        scenario, seed and duration, with the columns and dtypes of Result.flows_frame():
        id, name, group, kind, variant, from, to, start, bytes, delivered, fct, ideal_fct,
        slowdown, resent, hops. Every step the network took counts, however it was taken
        (run or update), up to this run's last. ValueError for a network built call by call."""
        import pandas as pd

        if self._flows is None:
            raise ValueError("no per-flow table: the network was not built by velk2.load_scenario")
        columns = {}
        for name in FLOW_COLUMNS:
            values = self._flows[name]
            if name == "resent":
                values = pd.arrays.IntegerArray(values, self._flows["resent_missing"])
            elif isinstance(values, list):
                values = np.array(values, dtype=object)
            columns[name] = values
        return pd.DataFrame(columns)


# The columns of flows.csv, in its order.
FLOW_COLUMNS = ("id", "name", "group", "kind", "variant", "from", "to", "start", "bytes", "delivered",
                "fct", "ideal_fct", "slowdown", "resent", "hops")


def _index(ids, wanted, what):
    found = np.flatnonzero(ids == wanted)
    if len(found) == 0:
        raise KeyError(f"no {what} {wanted} in this result")
    return int(found[0])


class Result:
    """The files velk2-sim wrote in one --out folder (docs/scenario.md), read on demand.

    summary      summary.json as a dict
    flows_frame()  flows.csv: one row per connection (fct, ideal_fct, slowdown, ...)
    links_frame(), apps_frame()  the time series, when the run wrote them (--series)
    Each file is read as written: name.csv, or name.csv.gz after --gzip.
    """

    def __init__(self, folder):
        import json
        import os

        self.folder = os.fspath(folder)
        with open(os.path.join(self.folder, "summary.json"), encoding="utf-8") as file:
            self.summary = json.load(file)

    def __repr__(self):
        # "overall" counts them all: past 1000, summary.json lists none (flows.csv has them).
        return f"<velk2.Result {self.folder!r}: {self.summary['overall']['connections']} connections>"

    def path(self, name):
        """The path of name.csv in the folder, or of name.csv.gz; FileNotFoundError if neither."""
        import os

        for candidate in (name + ".csv", name + ".csv.gz"):
            full = os.path.join(self.folder, candidate)
            if os.path.exists(full):
                return full
        raise FileNotFoundError(f"{self.folder} has no {name}.csv (was it left out by --series?)")

    def _frame(self, name, dtypes, **options):
        import pandas as pd

        return pd.read_csv(self.path(name), dtype=dtypes, keep_default_na=False,
                           na_values={column: [""] for column in _NULLABLE.get(name, ())}, **options)

    def flows_frame(self):
        """flows.csv: id, name, group, kind, variant, from, to, start, bytes, delivered, fct,
        ideal_fct, slowdown, resent, hops; fct and slowdown missing (NaN) where a connection did
        not complete, resent (Int64) for UDP, variant empty for UDP. The numbers are read back
        exactly (pandas' default parser may miss a double's last digit): the same as
        RunResult.flows_frame() of the run in process."""
        return self._frame("flows", {"name": str, "group": str, "variant": str, "resent": "Int64"},
                           float_precision="round_trip")

    def links_frame(self):
        """links.csv: step, time, link, from, to, buffer, arrived, dropped."""
        return self._frame("links", None)

    def apps_frame(self):
        """apps.csv: step, time, connection, kind, sent, received, sent_sn, acked, window,
        received_sn, goodput; acked and window (Int64) missing for UDP."""
        return self._frame("apps", {"acked": "Int64", "window": "Int64"})


# Columns whose empty cells are missing values; elsewhere an empty cell is text (a name "").
_NULLABLE = {
    "flows": ("fct", "slowdown", "resent"),
    "apps": ("acked", "window"),
}


def read_result(folder):
    """The outputs of `velk2-sim SCENARIO --out folder` (see Result)."""
    return Result(folder)
