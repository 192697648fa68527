"""Figures of the ensemble smoother: the posterior fan chart of every well
with the measured values, and prior against posterior histograms of every
parameter (in the space of its transform)."""

from __future__ import annotations

import os
from typing import Any

import numpy as np

from .ensemble_figures import fan_charts, safe_file_part


def _bins(values: np.ndarray):
    """Twenty bins over the values' own range (one ensemble may be far narrower than the other)."""
    lo, hi = float(np.min(values)), float(np.max(values))
    return np.linspace(lo, hi, 21) if hi > lo else 1


def smoother_figures(out: str, job: Any, final: Any, summary: list, dpi: int = 100) -> list:
    """fan_<well>.png of the last iteration (its ``summary`` rows) and
    hist_<parameter>.png; returns the paths."""
    # matplotlib waits until a figure is drawn: it is slow to import
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import pandas as pd

    req = job.requests
    measured = pd.DataFrame({"name": req["name"], "time": req["time"], "value": req["measured"]})
    written = fan_charts(out, summary, measured, dpi=dpi)
    prior = job.prior[1:]
    for j, p in enumerate(job.params):
        fig, ax = plt.subplots(figsize=(5, 3.5), layout="constrained")
        ax.hist(prior[:, j], bins=_bins(prior[:, j]), alpha=0.5, color="tab:grey", label="prior")
        ax.hist(final.parameters[:, j], bins=_bins(final.parameters[:, j]), alpha=0.6, color="tab:blue",
                label=f"iteration {final.iteration}")
        ax.axvline(p.transformed(p.value), color="k", ls=":", lw=1, label="initial value")
        ax.set_xlabel(f"log10 {p.name}" if p.transform == "log" else p.name)
        ax.set_ylabel("realizations")
        ax.legend(fontsize="small")
        path = os.path.join(out, f"hist_{safe_file_part(p.name)}.png")
        fig.savefig(path, dpi=dpi)
        plt.close(fig)
        written.append(path)
    return written
