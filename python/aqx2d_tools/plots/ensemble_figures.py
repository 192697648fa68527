"""Figures of an ensemble: a fan chart per well (the 5-95 % band, the median
and the measured values) and maps of the mean and the standard deviation of
the head at the last level, also written as a VTU file for ParaView."""

from __future__ import annotations

import os
import re
from typing import Any, Optional, Sequence

import numpy as np

from ..formats.vtu import write_vtu
from ..runs.observations import is_reserved
from ..runs.output import RunOutput
from .figures import Units, contour_bands, field_map, map_frame, plain_axes
from .hydrographs import _labels


def safe_file_part(name: str) -> str:
    """A well name as part of a file name."""
    return re.sub(r"[^A-Za-z0-9._-]+", "_", name).strip("._") or "well"


def fan_charts(out: str, summary: Sequence[dict], measured: Any = None, dpi: int = 100,
               units: Optional[Units] = None) -> list:
    """fan_<well>.png for every name of the summary; returns the paths.
    ``units`` labels the axes and converts the times shown."""
    # matplotlib waits until a figure is drawn: it is slow to import
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    time_label, head_label, flux_label = _labels(units)

    def shown(t):
        return units.times(np.asarray(t, dtype=float)) if units is not None else np.asarray(t, dtype=float)

    names = list(dict.fromkeys(r["name"] for r in summary))
    written, used = [], set()
    for name in names:
        rows = sorted((r for r in summary if r["name"] == name and r["count"]), key=lambda r: r["time"])
        fig, ax = plt.subplots(figsize=(7, 4), layout="constrained")
        if rows:
            t = shown([r["time"] for r in rows])
            lo, mid, hi = (np.array([r[c] for r in rows]) for c in ("p05", "p50", "p95"))
            if len(rows) > 1:
                ax.fill_between(t, lo, hi, color="tab:blue", alpha=0.25, lw=0, label="5-95 %")
                ax.plot(t, mid, "-", color="tab:blue", lw=1.5, label="median")
            else:
                ax.errorbar(t, mid, yerr=[mid - lo, hi - mid], fmt="o", color="tab:blue", capsize=4,
                            label="median, 5-95 %")
            ax.set_title(f"{name}: {rows[0]['count']} realizations")
        else:
            ax.set_title(f"{name}: no realization with status ok")
        if measured is not None:
            m = measured[measured["name"] == name]
            if len(m):
                ax.plot(shown(m["time"]), m["value"], "o", mfc="none", mec="tab:red", ms=6, label="measured")
        ax.set_xlabel(time_label)
        ax.set_ylabel(flux_label if is_reserved(name) else head_label)
        plain_axes(fig)
        ax.grid(True, alpha=0.3)
        if ax.get_legend_handles_labels()[0]:
            ax.legend(fontsize="small")
        base = safe_file_part(name)
        stem, k = base, 1
        while stem in used:
            k += 1
            stem = f"{base}_{k}"
        used.add(stem)
        path = os.path.join(out, f"fan_{stem}.png")
        fig.savefig(path, dpi=dpi)
        plt.close(fig)
        written.append(path)
    return written


def head_maps(out: str, model: Any, mean: np.ndarray, std: np.ndarray, count: int, dpi: int = 100,
              units: Optional[Units] = None) -> list:
    """head_mean.png and head_std.png of the last level, drawn as the
    toolkit's head maps are; returns the paths."""
    frame = map_frame(RunOutput(directory=out, files=None, model=model, heads=[]), units or Units())
    written = []
    for name, values, title, label, cmap in (
            ("head_mean", mean, "mean head", "mean head", "viridis"),
            ("head_std", std, "standard deviation of the head", "standard deviation", "magma")):
        finite = values[np.isfinite(values)]
        if not finite.size:
            continue
        lo, hi = float(finite.min()), float(finite.max())
        if hi - lo <= 1e-12 * max(abs(lo), abs(hi), 1.0):
            lo, hi = lo - 0.5 * max(abs(lo), 1e-9), hi + 0.5 * max(abs(hi), 1e-9)  # a uniform field still gets a scale
        bands = contour_bands([np.array([lo, hi])], 20)
        fig = field_map(frame, values, bands, f"{title} at the last level, {count} realizations", label, cmap=cmap)
        path = os.path.join(out, f"{name}.png")
        plain_axes(fig)
        fig.savefig(path, dpi=dpi)
        written.append(path)
    return written


def write_statistics_vtu(path: str, mesh: Any, mean: np.ndarray, std: np.ndarray) -> str:
    """The mean and standard deviation of the last-level head as point data
    (head_mean, head_std), the zone as cell data."""

    write_vtu(path, np.column_stack([mesh.x, mesh.y]), mesh.corners(), point_data={"head_mean": mean, "head_std": std},
              cell_data={"zone": mesh.zones.astype(np.int32)})
    return path


def ensemble_figures(files: Any, job: Any, records: Sequence[Any], summary: Sequence[dict],
                     units: Optional[Units] = None) -> list:
    """Every figure of an ensemble; returns the paths written."""
    written = fan_charts(files.out, summary, job.measured, units=units)
    stats = files.field_statistics([r.number for r in records if r.status == "ok"])
    if stats is not None:
        mean, std, count = stats
        written += head_maps(files.out, job.model, mean, std, count, units=units)
        written.append(write_statistics_vtu(os.path.join(files.out, "head_statistics.vtu"), job.model.mesh,
                                            mean, std))
    return written
