"""Figures of observations: a hydrograph per well (the simulated values as a
line, the measured ones as points) and simulated against measured with the
1:1 line."""

from __future__ import annotations

import math
import os
from typing import TYPE_CHECKING, List

import numpy as np

from ..errors import ToolError
from ..runs.observations import curve_of, is_reserved

if TYPE_CHECKING:
    import pandas

TIME_LABEL = "time (model time unit)"
HEAD_LABEL = "head (model length unit)"
FLUX_LABEL = "flux (volume per time unit, + into the domain)"


def _plain(fig) -> None:
    """No offset above any linear axis (a head of 1,000,012 m reads as such)."""
    for ax in fig.axes:
        for axis in (ax.xaxis, ax.yaxis):
            fmt = axis.get_major_formatter()
            if hasattr(fmt, "set_useOffset"):
                fmt.set_useOffset(False)


def _labels(units) -> tuple:
    """(time, head, flux) axis labels: in the units when they are known."""
    if units is None:
        return TIME_LABEL, HEAD_LABEL, FLUX_LABEL
    return (f"time ({units.shown})", f"head ({units.length})",
            f"flux ({units.length}³/{units.time}, + into the domain)")


def hydrograph_figure(obs: "pandas.DataFrame", units=None, log_time: bool = False):
    """One panel per name: the simulated values as a line, the measured ones
    as points. With a curve in ``obs.attrs["curve"]`` (name,time,simulated at
    every step end, from ``observe``) the line is that curve, and the values at
    the observation times are points on it."""
    # matplotlib waits until a figure is drawn: it is slow to import
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    time_label, head_label, flux_label = _labels(units)

    def label(name: str) -> str:
        return flux_label if is_reserved(name) else head_label

    def shown(t):
        return units.times(np.asarray(t, dtype=float)) if units is not None else np.asarray(t, dtype=float)

    names = list(dict.fromkeys(obs["name"]))
    curve = curve_of(obs)  # the simulated value at every step end, from a run of its own
    measured = "measured" in obs.columns and bool(np.isfinite(obs["measured"].to_numpy(dtype=float)).any())
    cols = min(len(names), 3)
    rows = math.ceil(len(names) / cols)
    fig, axes = plt.subplots(rows, cols, figsize=(4.2 * cols + 0.6, 3.0 * rows + 0.6), squeeze=False)
    for k, name in enumerate(names):
        ax = axes[k // cols, k % cols]
        g = obs[obs["name"] == name].sort_values("time", kind="stable")
        if log_time:
            g = g[g["time"] > 0]
        c = curve[curve["name"] == name].sort_values("time", kind="stable") if curve is not None else None
        if c is not None and len(c):
            if log_time:
                c = c[c["time"] > 0]
            # the run's own curve, step by step, through the values at the asked times
            ax.plot(shown(c["time"]), c["simulated"], "-", color="tab:blue", lw=1.2, label="simulated")
            ax.plot(shown(g["time"]), g["simulated"], ".", color="tab:blue", ms=4)
        else:
            ax.plot(shown(g["time"]), g["simulated"], "-", color="tab:blue", marker=".", ms=4, label="simulated")
        if measured:
            m = g[np.isfinite(g["measured"].to_numpy(dtype=float))]
            if len(m):
                ax.plot(shown(m["time"]), m["measured"], "o", mfc="none", mec="tab:red", ms=6, label="measured")
        if log_time:
            ax.set_xscale("log")
        ax.set_title(name)
        ax.set_xlabel(time_label)
        ax.set_ylabel(label(name))
        ax.grid(True, alpha=0.3)
        if k == 0:
            ax.legend(fontsize="small")
    for k in range(len(names), rows * cols):
        axes[k // cols, k % cols].set_visible(False)
    _plain(fig)
    fig.tight_layout()
    return fig


def plot_observations(obs: "pandas.DataFrame", outdir: str, dpi: int = 100, units=None,
                      log_time: bool = False) -> List[str]:
    """Write hydrographs.png (one panel per name) and, when measured values
    are there, observed_vs_simulated.png; returns the paths written.
    ``units`` (a ``figures.Units``) labels the axes and converts the times
    shown; ``log_time`` draws the hydrographs on a log time axis (the times
    after 0 only), as for a pumping test."""
    # matplotlib waits until a figure is drawn: it is slow to import
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    if len(obs) == 0:
        raise ToolError("the observations file holds no observations")
    os.makedirs(outdir, exist_ok=True)
    fig = hydrograph_figure(obs, units, log_time)
    written = [os.path.join(outdir, "hydrographs.png")]
    fig.savefig(written[0], dpi=dpi)
    plt.close(fig)
    _, head_label, flux_label = _labels(units)
    measured = "measured" in obs.columns and bool(np.isfinite(obs["measured"].to_numpy(dtype=float)).any())

    if measured:
        have = obs[np.isfinite(obs["measured"].to_numpy(dtype=float))]
        reserved = have["name"].map(is_reserved).astype(bool)
        kinds = [("heads", have[~reserved], head_label), ("fluxes", have[reserved], flux_label)]
        kinds = [k for k in kinds if len(k[1])]
        fig, axes = plt.subplots(1, len(kinds), figsize=(5.2 * len(kinds), 5.0), squeeze=False)
        for ax, (title, part, label) in zip(axes[0], kinds):
            for name, g in part.groupby("name", sort=False):
                ax.plot(g["measured"], g["simulated"], "o", ms=5, label=name)
            both = np.concatenate([part["measured"].to_numpy(dtype=float), part["simulated"].to_numpy(dtype=float)])
            lo, hi = float(np.nanmin(both)), float(np.nanmax(both))
            pad = 0.05 * (hi - lo) if hi > lo else max(abs(hi), 1.0) * 0.05
            ax.plot([lo - pad, hi + pad], [lo - pad, hi + pad], "--", color="0.4", lw=1, label="1:1")
            ax.set_xlim(lo - pad, hi + pad)
            ax.set_ylim(lo - pad, hi + pad)
            ax.set_aspect("equal")
            ax.set_xlabel(f"measured {label}")
            ax.set_ylabel(f"simulated {label}")
            ax.set_title(f"simulated against measured {title}")
            ax.grid(True, alpha=0.3)
            ax.legend(fontsize="small")
        _plain(fig)
        fig.tight_layout()
        written.append(os.path.join(outdir, "observed_vs_simulated.png"))
        fig.savefig(written[-1], dpi=dpi)
        plt.close(fig)
    return written
