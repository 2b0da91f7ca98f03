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
    """

    def __init__(self, times, link_ids, inbuffsize, arrivedsize, droppedsize, app_ids, app_kinds,
                 counters, answered):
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


def _index(ids, wanted, what):
    found = np.flatnonzero(ids == wanted)
    if len(found) == 0:
        raise KeyError(f"no {what} {wanted} in this result")
    return int(found[0])
