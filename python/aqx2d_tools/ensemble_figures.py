"""Figures of an ensemble: a fan chart per well (the 5-95 % band, the median
and the measured values) and maps of the mean and the standard deviation of
the head at the last level, also written as a VTU file for ParaView."""

from __future__ import annotations

import os
import re
from typing import Any, Sequence

import numpy as np

from .observations import RESERVED


def safe_file_part(name: str) -> str:
    """A well name as part of a file name."""
    return re.sub(r"[^A-Za-z0-9._-]+", "_", name).strip("._") or "well"


def fan_charts(out: str, summary: Sequence[dict], measured: Any = None, dpi: int = 100) -> list:
    """fan_<well>.png for every name of the summary; returns the paths."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    from .hydrographs import FLUX_LABEL, HEAD_LABEL, TIME_LABEL

    names = list(dict.fromkeys(r["name"] for r in summary))
    written, used = [], set()
    for name in names:
        rows = sorted((r for r in summary if r["name"] == name and r["count"]), key=lambda r: r["time"])
        fig, ax = plt.subplots(figsize=(7, 4), layout="constrained")
        if rows:
            t = np.array([r["time"] for r in rows])
            lo, mid, hi = (np.array([r[c] for r in rows]) for c in ("p05", "p50", "p95"))
            if len(rows) > 1:
                ax.fill_between(t, lo, hi, color="tab:blue", alpha=0.25, lw=0, label="5-95 %")
                ax.plot(t, mid, "-", color="tab:blue", lw=1.5, label="median")
            else:
                ax.errorbar(t, mid, yerr=[mid - lo, hi - mid], fmt="o", color="tab:blue", capsize=4,
                            label="median, 5-95 %")
            ax.set_title(f"{name}: {rows[0]['count']} realizations")
        else:
            ax.set_title(f"{name}: no realization ran to its end")
        if measured is not None:
            m = measured[measured["name"] == name]
            if len(m):
                ax.plot(m["time"], m["value"], "o", mfc="none", mec="tab:red", ms=6, label="measured")
        ax.set_xlabel(TIME_LABEL)
        ax.set_ylabel(FLUX_LABEL if name in RESERVED else HEAD_LABEL)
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


def head_maps(out: str, mesh: Any, mean: np.ndarray, std: np.ndarray, count: int, dpi: int = 100) -> list:
    """head_mean.png and head_std.png of the last level; returns the paths."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.collections import LineCollection
    from matplotlib.tri import Triangulation

    from .plot import outline_and_borders

    corners = mesh.corners()
    tri = Triangulation(mesh.x, mesh.y, corners)
    boundary, borders = outline_and_borders(corners, mesh.zones)

    def segments(edges):
        return np.stack([np.column_stack([mesh.x[edges[:, 0]], mesh.y[edges[:, 0]]]),
                         np.column_stack([mesh.x[edges[:, 1]], mesh.y[edges[:, 1]]])], axis=1)

    xext, yext = float(np.ptp(mesh.x)) or 1.0, float(np.ptp(mesh.y)) or 1.0
    height = min(max(6.0 * yext / xext + 1.5, 3.5), 9.0)
    written = []
    for name, field, title, cmap in (("head_mean", mean, "mean head", "viridis"),
                                     ("head_std", std, "standard deviation of the head", "magma")):
        if not np.isfinite(field).any():
            continue
        fig, ax = plt.subplots(figsize=(8, height), layout="constrained")
        v = np.where(np.isfinite(field), field, np.nanmin(field))
        lo, hi = float(v.min()), float(v.max())
        if hi - lo <= 1e-12 * max(abs(lo), abs(hi), 1.0):
            lo, hi = lo - 0.5 * max(abs(lo), 1e-12), hi + 0.5 * max(abs(hi), 1e-12)
        from matplotlib.ticker import MaxNLocator

        bands = MaxNLocator(nbins=20).tick_values(lo, hi)  # round values on the colour bar
        cs = ax.tricontourf(tri, v, levels=bands, cmap=cmap, extend="both")
        fig.colorbar(cs, ax=ax, label=title, shrink=0.9)
        ax.add_collection(LineCollection(segments(boundary), colors="black", linewidths=1.2))
        if len(borders):
            ax.add_collection(LineCollection(segments(borders), colors="0.3", linewidths=0.8, linestyles="dashed"))
        ax.set_aspect("equal")
        ax.set_xlabel("x")
        ax.set_ylabel("y")
        ax.set_title(f"{title} at the last level, {count} realizations")
        path = os.path.join(out, f"{name}.png")
        fig.savefig(path, dpi=dpi)
        plt.close(fig)
        written.append(path)
    return written


def write_statistics_vtu(path: str, mesh: Any, mean: np.ndarray, std: np.ndarray) -> str:
    """The mean and standard deviation of the last-level head as point data
    (head_mean, head_std), the zone as cell data."""
    import meshio

    points = np.column_stack([mesh.x, mesh.y, np.zeros(mesh.n)])
    cells = [("triangle", mesh.corners().astype(np.int64))]
    meshio.write(path, meshio.Mesh(points, cells, point_data={"head_mean": mean, "head_std": std},
                                   cell_data={"zone": [mesh.zones.astype(np.int32)]}), file_format="vtu")
    return path


def ensemble_figures(files: Any, job: Any, records: Sequence[Any], summary: Sequence[dict]) -> list:
    """Every figure of an ensemble; returns the paths written."""
    written = fan_charts(files.out, summary, job.measured)
    stats = files.field_statistics([r.number for r in records if r.status == "ok"])
    if stats is not None:
        mean, std, count = stats
        written += head_maps(files.out, job.model.mesh, mean, std, count)
        written.append(write_statistics_vtu(os.path.join(files.out, "head_statistics.vtu"), job.model.mesh,
                                            mean, std))
    return written
