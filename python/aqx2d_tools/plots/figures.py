"""PNG figures of a run, fit for a report.

Maps of the head at each time level (and of the drawdown when asked): filled
bands with labelled contours, the mesh outline, the zone borders with the zone
numbers and a legend of them (their names when the names file records them),
the boundary nodes, axes in the model's units, titles in words. A radial model
is drawn as its r-z section with an aspect ratio that shows both axes, r on a
log axis when it spans decades. The per-step logs: the mass balance (the
listing's absolute and relative errors and the percent discrepancy of the
balance volumes), the net boundary fluxes, the step size and the solver
iterations.

Every figure is built by a function that returns a matplotlib Figure (no
pyplot state), so scripts and tests can look at it; make_plots writes them all
and removes the figures of an earlier run that it does not write again.
"""

import os
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Callable, Iterator, Optional

import numpy as np
from scipy.spatial import cKDTree

from ..errors import ToolError
from ..formats.file_list import read_file_list
from ..formats.outputs import prepare_directory, remove_stale
from ..formats.results import (percent_discrepancy, read_balance_log, read_flux_log, read_listing_balance,
                               read_step_log)
from ..runs.observations import read_observations
from ..runs.output import STEADY_NSTEP, RunOutput, read_run_output
from ..units import BALANCE_LOG, FLUX_LOG, LISTING, NODAL_HEADS, STEP_LOG
from .hydrographs import plot_observations

if TYPE_CHECKING:
    from matplotlib.figure import Figure

# The names of the figures make_plots writes; only files named so are replaced.
FIGURE_PATTERN = (r"(?:head|drawdown)_\d{4,}\.png|balance\.png|fluxes\.png|steps\.png"
                  r"|hydrographs\.png|observed_vs_simulated\.png")
MAX_ZONE_LEGEND = 24  # more zones than this are numbered on the map but not listed
LOG_RADIUS_SPAN = 100.0  # r on a log axis when its largest value is this many times its smallest


@dataclass
class PlotSettings:
    """Which run to draw, where the figures go (default: DIR/plots) and how."""

    directory: str
    output: Optional[str] = None
    levels: int = 20  # contour bands
    every: int = 1  # every K-th time level; the last is always drawn
    mesh: bool = False  # every triangle edge, not just the outline
    no_heads: bool = False
    drawdown: bool = False
    dpi: int = 100
    length_unit: str = "m"
    time_unit: str = "s"
    observations: Optional[str] = None  # an observations CSV of aqx2d-obs: hydrographs too


@dataclass
class PlotResult:
    """What make_plots wrote, removed and has to say."""

    outdir: str
    written: list
    removed: list
    notes: list = field(default_factory=list)


@dataclass
class Units:
    """The model's units, for axis labels only: no value is converted."""

    length: str = "m"
    time: str = "s"

    @property
    def volume(self) -> str:
        """The unit of a volume."""
        return f"{self.length}³"

    @property
    def rate(self) -> str:
        """The unit of a flux: volume per time."""
        return f"{self.length}³/{self.time}"


@dataclass
class RunLogs:
    """The per-step records of a run; None for a log the run did not write."""

    balance: Optional[dict] = None  # unit 21
    flux: Optional[dict] = None  # unit 36
    steps: Optional[dict] = None  # unit 4
    listing: Optional[dict] = None  # the listing's balance lines

    def empty(self) -> bool:
        """True when no log holds a step."""
        return all(v is None or not len(v["time"]) for v in (self.balance, self.flux, self.steps, self.listing))


def level_title(what: str, nstep: Optional[int], time: float, units: Units) -> str:
    """`head after 1.0E+06 s (step 37)`, `head at steady state`, `initial head`."""
    if nstep == STEADY_NSTEP:
        return f"{what} at steady state"
    if nstep == 0 and time == 0.0:
        return f"initial {what}"
    step = f" (step {nstep})" if nstep is not None else ""
    return f"{what} after {time:.1E} {units.time}{step}"


def edges_of(corners: np.ndarray) -> tuple:
    """Unique edges (sorted node pairs, 0-based) with the triangles beside them."""
    t = np.asarray(corners, dtype=np.int64)
    e = np.concatenate([t[:, [0, 1]], t[:, [1, 2]], t[:, [2, 0]]])
    owner = np.tile(np.arange(len(t)), 3)
    e = np.sort(e, axis=1)
    order = np.lexsort((e[:, 1], e[:, 0]))
    return e[order], owner[order]


def outline_and_borders(corners: np.ndarray, zones: np.ndarray) -> tuple:
    """Boundary edges (on one triangle) and zone borders (between two zones)."""
    e, owner = edges_of(corners)
    same_as_next = np.all(e[1:] == e[:-1], axis=1)
    first = np.ones(len(e), dtype=bool)
    first[1:] = ~same_as_next
    starts = np.nonzero(first)[0]
    counts = np.diff(np.append(starts, len(e)))
    boundary = e[starts[counts == 1]]
    pairs = starts[counts == 2]
    border = pairs[zones[owner[pairs]] != zones[owner[pairs + 1]]]
    return boundary, e[border]


def zone_label_points(x: np.ndarray, y: np.ndarray, corners: np.ndarray, zones: np.ndarray,
                      u: Optional[np.ndarray] = None, v: Optional[np.ndarray] = None) -> dict:
    """Per zone, a point deep inside it: the centroid of its triangle farthest
    from the zone's own border, where its number is written.

    Distances are measured in (u, v), the coordinates as the axes show them
    (x and y themselves unless given).
    """

    u = x if u is None else u
    v = y if v is None else v
    points = {}
    cx, cy = u[corners].mean(axis=1), v[corners].mean(axis=1)
    ox, oy = x[corners].mean(axis=1), y[corners].mean(axis=1)
    for z in np.unique(zones):
        mine = np.nonzero(zones == z)[0]
        edges, _ = edges_of(corners[mine])
        same = np.zeros(len(edges), dtype=bool)
        same[1:] = np.all(edges[1:] == edges[:-1], axis=1)
        inner = same.copy()
        inner[:-1] |= same[1:]
        rim = edges[~inner]  # edges on one triangle of the zone: its border
        samples = np.concatenate([np.column_stack([u[rim[:, 0]], v[rim[:, 0]]]),
                                  np.column_stack([(u[rim[:, 0]] + u[rim[:, 1]]) / 2,
                                                   (v[rim[:, 0]] + v[rim[:, 1]]) / 2])])
        distance, _ = cKDTree(samples).query(np.column_stack([cx[mine], cy[mine]]))
        best = mine[int(np.argmax(distance))]
        points[int(z)] = (float(ox[best]), float(oy[best]))
    return points


def _segments(x, y, edges):
    return np.stack([np.column_stack([x[edges[:, 0]], y[edges[:, 0]]]),
                     np.column_stack([x[edges[:, 1]], y[edges[:, 1]]])], axis=1)


@dataclass
class MapFrame:
    """What every map of one run shares: triangulation, outline, zones, axes."""

    run: RunOutput
    units: Units
    outline: np.ndarray
    borders: np.ndarray
    zone_points: dict
    radial: bool
    log_r: bool
    size: tuple


def map_frame(run: RunOutput, units: Units) -> MapFrame:
    """The outline, zone borders and label points, and the axes of a run's maps."""
    mesh = run.mesh
    corners = mesh.corners()
    outline, borders = outline_and_borders(corners, mesh.zones)
    xext, yext = float(np.ptp(mesh.x)) or 1.0, float(np.ptp(mesh.y)) or 1.0
    rmin = float(mesh.x.min())
    log_r = run.radial and rmin > 0 and float(mesh.x.max()) / rmin >= LOG_RADIUS_SPAN
    if run.radial:
        size = (9.0, 6.0)  # the section fills the axes whatever its proportions
        u = np.log10(mesh.x) if log_r else mesh.x
        u = (u - u.min()) / (float(np.ptp(u)) or 1.0)  # as the axes show it: both spans fill the box
        v = (mesh.y - mesh.y.min()) / yext
    else:
        size = (8.0, min(max(6.0 * yext / xext + 1.5, 3.5), 9.0) + 1.0)  # follow the domain's shape
        u, v = mesh.x, mesh.y
    return MapFrame(run=run, units=units, outline=outline, borders=borders,
                    zone_points=zone_label_points(mesh.x, mesh.y, corners, mesh.zones, u, v),
                    radial=run.radial, log_r=log_r, size=size)


def _contour_bands(values_list, levels):
    # matplotlib waits until a figure is drawn: it is slow to import
    from matplotlib.ticker import MaxNLocator

    finite = np.concatenate([v[np.isfinite(v)] for v in values_list]) if values_list else np.zeros(0)
    if finite.size == 0:
        return None
    lo, hi = float(finite.min()), float(finite.max())
    if hi - lo <= 1e-12 * max(abs(lo), abs(hi), 1.0):
        lo, hi = lo - 0.5, hi + 0.5  # a uniform field still gets a colour scale
    return MaxNLocator(nbins=max(levels, 2)).tick_values(lo, hi)  # round values, one scale for all maps


def field_map(frame: MapFrame, values: np.ndarray, bands: np.ndarray, title: str, label: str,
              cmap: str = "viridis", show_mesh: bool = False) -> "Figure":
    """One map of a nodal field: bands, labelled contours, outline, zones, boundary nodes."""
    # matplotlib waits until a figure is drawn: it is slow to import
    from matplotlib.collections import LineCollection
    from matplotlib.figure import Figure
    from matplotlib.lines import Line2D
    from matplotlib.tri import Triangulation

    run, units = frame.run, frame.units
    mesh = run.mesh
    corners = mesh.corners()
    tri = Triangulation(mesh.x, mesh.y, corners)
    bad = ~np.isfinite(values)
    if bad.any():
        tri.set_mask(bad[corners].any(axis=1))
    shown = np.where(bad, bands[0], values)
    fig = Figure(figsize=frame.size, layout="constrained")
    ax = fig.add_subplot()
    filled = ax.tricontourf(tri, shown, levels=bands, cmap=cmap, extend="both")
    fig.colorbar(filled, ax=ax, label=f"{label} ({units.length})", shrink=0.9)
    lines = bands if len(bands) <= 12 else bands[::2]
    finite = values[~bad]
    lines = [v for v in lines if finite.size and finite.min() < v < finite.max()]  # lines this map crosses
    if len(lines):
        contours = ax.tricontour(tri, shown, levels=lines, colors="black", linewidths=0.5, alpha=0.7)
        ax.clabel(contours, fmt=lambda v: f"{v:g}", fontsize=7, inline=True)
    if show_mesh:
        ax.triplot(tri, color="white", lw=0.3, alpha=0.6)
    ax.add_collection(LineCollection(_segments(mesh.x, mesh.y, frame.outline), colors="black", linewidths=1.2))
    handles = []
    if len(frame.borders):
        ax.add_collection(LineCollection(_segments(mesh.x, mesh.y, frame.borders), colors="0.15",
                                         linewidths=1.0, linestyles="dashed"))
        handles.append(Line2D([], [], color="0.15", lw=1.0, ls="--", label="zone border"))
    for z, (zx, zy) in frame.zone_points.items():
        ax.text(zx, zy, str(z), ha="center", va="center", fontsize=8, zorder=5,
                bbox=dict(boxstyle="round,pad=0.2", fc="white", ec="0.3", alpha=0.85))
    if len(frame.zone_points) <= MAX_ZONE_LEGEND:
        for z in frame.zone_points:
            label_z = f"zone {z}: {run.zone_names[z]}" if run.zone_names.get(z) else f"zone {z}"
            handles.append(Line2D([], [], ls="none", marker=f"${z}$", ms=7 + 2 * len(str(z)), color="0.1",
                                  label=label_z))
    if len(run.dirichlet):
        d = run.dirichlet - 1
        handles += ax.plot(mesh.x[d], mesh.y[d], "s", ms=4, mfc="none", mec="tab:blue", label="Dirichlet nodes")
    if len(run.neumann):
        q = run.neumann - 1
        handles += ax.plot(mesh.x[q], mesh.y[q], "o", ms=5, mfc="tab:red", mec="black", label="Neumann nodes")
    if handles:
        ax.legend(handles=handles, loc="upper center", bbox_to_anchor=(0.5, -0.12), fontsize="small",
                  ncol=min(3, len(handles)), frameon=False)
    if frame.radial:
        ax.set_xlabel(f"r ({units.length})")
        ax.set_ylabel(f"z ({units.length})")
        if frame.log_r:
            ax.set_xscale("log")
        ax.set_aspect("auto")
    else:
        ax.set_xlabel(f"x ({units.length})")
        ax.set_ylabel(f"y ({units.length})")
        ax.set_aspect("equal")
    ax.set_title(title)
    return fig


def map_figures(s: PlotSettings, run: RunOutput, units: Units, notes: list) -> Iterator[tuple]:
    """The head maps (and drawdown maps when asked) as (file name, Figure), lazily."""
    frame = map_frame(run, units)
    heads = [lev.data[:, 2] for lev in run.heads]
    bands = _contour_bands(heads, s.levels)
    if bands is None:
        raise ToolError("no finite head in the nodal heads file")
    picks = levels_to_draw(run.heads, s.every)
    for k, lev in picks:
        title = level_title("head", lev.nstep, lev.time, units)
        yield f"head_{k:04d}.png", field_map(frame, heads[k], bands, title, "head", show_mesh=s.mesh)
    if not s.drawdown:
        return
    later = [(k, lev) for k, lev in picks if k > 0]
    if not later:
        notes.append("one time level only: no drawdown map")
        return
    drawdowns = {k: run.initial_heads - heads[k] for k, _ in later}
    dbands = _contour_bands(list(drawdowns.values()), s.levels)
    if dbands is None:
        return
    cmap = "viridis"
    if dbands[0] < 0 < dbands[-1]:
        top = max(-dbands[0], dbands[-1])
        dbands = _contour_bands([np.array([-top, top])], s.levels)
        cmap = "RdBu_r"  # drawdown red, rise blue, zero white
    for k, lev in later:
        title = level_title("drawdown", lev.nstep, lev.time, units)
        yield f"drawdown_{k:04d}.png", field_map(frame, drawdowns[k], dbands, title, "drawdown", cmap=cmap,
                                                  show_mesh=s.mesh)


def levels_to_draw(levels: list, every: int) -> list:
    """(position, level) of every K-th level and of the last."""
    every = max(every, 1)
    picks = [k for k in range(len(levels)) if k % every == 0]
    if levels and picks[-1] != len(levels) - 1:
        picks.append(len(levels) - 1)
    return [(k, levels[k]) for k in picks]


def _time_axis(log: dict, units: Units):
    """x values of a log's steps and a function that dresses an axes with them.

    A steady run's one step stands at 0 labelled `steady state`, not at its
    TIME of 1.7E+38.
    """
    steady = len(log["nstep"]) > 0 and bool(np.all(log["nstep"] == STEADY_NSTEP))
    t = np.arange(len(log["time"]), dtype=float) if steady else log["time"]

    def dress(ax, bottom=True):
        ax.grid(True, alpha=0.3)
        if steady:
            ax.set_xticks(t, ["steady state"] * len(t))
        elif bottom:
            ax.set_xlabel(f"time ({units.time})")
        if len(t) == 1:
            ax.margins(x=0.5)
    return t, dress


def balance_figure(balance: Optional[dict], listing: Optional[dict], units: Units) -> "Figure":
    """The mass balance per step: the listing's absolute and relative errors and,
    from its volumes, the percent discrepancy."""
    # matplotlib waits until a figure is drawn: it is slow to import
    from matplotlib.figure import Figure

    source = listing if listing is not None and len(listing["time"]) else balance
    with_volumes = source is listing
    fig = Figure(figsize=(8, 8.5 if with_volumes else 6), layout="constrained")
    axes = fig.subplots(3 if with_volumes else 2, 1, sharex=True)
    t, dress = _time_axis(source, units)
    a1, a2 = axes[0], axes[1]
    a1.plot(t, source["abs_error"], "o-", ms=3, color="tab:blue", label="absolute error")
    a1.set_ylabel(f"absolute error ({units.volume})")
    a1.set_title("mass balance per step" if with_volumes else
                 "mass balance per step (the listing holds no balance volumes: no percent discrepancy)")
    a2.plot(t, source["rel_error"], "o-", ms=3, color="tab:orange", label="relative error of the listing")
    a2.set_ylabel("relative error (%)\nof the step's boundary inflow")
    if with_volumes:
        _, _, per_step, whole = percent_discrepancy(source)
        a3 = axes[2]
        a3.plot(t, per_step, "o-", ms=3, color="tab:green", label="percent discrepancy")
        a3.set_ylabel("percent discrepancy (%)\n100 (IN − OUT) / ((IN + OUT) / 2)")
        a3.set_title(f"IN: boundary inflow + water released from storage; OUT: boundary outflow + water "
                     f"taken into storage; whole run {whole:.3g} %", fontsize="small")
    for a in axes:
        dress(a, bottom=a is axes[-1])
        a.axhline(0.0, color="0.5", lw=0.8)
        a.legend(fontsize="small", loc="best")
    return fig


def flux_figure(flux: dict, units: Units) -> "Figure":
    """The net Dirichlet and Neumann fluxes per step and their sum."""
    # matplotlib waits until a figure is drawn: it is slow to import
    from matplotlib.figure import Figure

    fig = Figure(figsize=(8, 5), layout="constrained")
    ax = fig.add_subplot()
    t, dress = _time_axis(flux, units)
    ax.plot(t, flux["dirichlet_flux"], "o-", ms=3, label="net Dirichlet flux")
    ax.plot(t, flux["neumann_flux"], "s-", ms=3, label="net Neumann flux")
    ax.plot(t, flux["dirichlet_flux"] + flux["neumann_flux"], "--", color="0.3",
            label="sum of both (negative: storage supplies the rest)")
    ax.axhline(0.0, color="0.5", lw=0.8)
    ax.set_ylabel(f"flux ({units.rate}; positive into the domain)")
    ax.set_title("net boundary fluxes")
    ax.legend(fontsize="small")
    dress(ax)
    return fig


def steps_figure(steps: dict, units: Units) -> "Figure":
    """The step size per step and, from the balance log, the solver iterations."""
    # matplotlib waits until a figure is drawn: it is slow to import
    from matplotlib.figure import Figure

    with_iterations = "iterations" in steps
    fig = Figure(figsize=(8, 6), layout="constrained")
    axes = fig.subplots(2 if with_iterations else 1, 1, sharex=True, squeeze=False)[:, 0]
    t, dress = _time_axis(steps, units)
    a1 = axes[0]
    a1.plot(t, steps["deltat"], "o-", ms=3, color="tab:green")
    dt = steps["deltat"][np.isfinite(steps["deltat"])]
    if len(dt) and dt.min() > 0 and dt.max() / dt.min() > 100:
        a1.set_yscale("log")
    a1.set_ylabel(f"step size DELTAT ({units.time})")
    a1.set_title("time steps")
    dress(a1, bottom=not with_iterations)
    if with_iterations:
        axes[1].plot(t, steps["iterations"], "o-", ms=3, color="tab:purple")
        axes[1].set_ylabel("solver iterations")
        dress(axes[1])
    return fig


def _read_if_present(path, reader):
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return None
    return reader(path)


def read_logs(directory: str) -> RunLogs:
    """The balance, flux and step logs and the listing's balance lines of a run."""
    fs = read_file_list(directory)
    logs = RunLogs(balance=_read_if_present(fs.path(BALANCE_LOG), read_balance_log),
                   flux=_read_if_present(fs.path(FLUX_LOG), read_flux_log),
                   steps=_read_if_present(fs.path(STEP_LOG), read_step_log),
                   listing=_read_if_present(fs.path(LISTING), read_listing_balance))
    return logs


def log_figures(logs: RunLogs, units: Units, notes: list) -> Iterator[tuple]:
    """The figures of the per-step logs as (file name, Figure)."""
    def has(log):
        return log is not None and len(log["time"]) > 0

    if has(logs.balance) or has(logs.listing):
        yield "balance.png", balance_figure(logs.balance, logs.listing, units)
    if has(logs.flux):
        yield "fluxes.png", flux_figure(logs.flux, units)
    steps = logs.balance if has(logs.balance) else logs.steps
    if has(steps):
        yield "steps.png", steps_figure(steps, units)


def _check_settings(s: PlotSettings):
    if s.levels < 1 or s.every < 1 or s.dpi < 10:
        raise ToolError("--levels and --every must be at least 1, --dpi at least 10")
    for label, unit in (("--length-unit", s.length_unit), ("--time-unit", s.time_unit)):
        if not unit.strip() or any(c in unit for c in "$\n"):
            raise ToolError(f"{label} {unit!r}: give a plain unit name such as m, ft, s or d")


def make_plots(s: PlotSettings, progress: Optional[Callable] = None) -> PlotResult:
    """Draw every figure of the run in the settings' directory into its output directory.

    Raises ToolError on bad input and when the run left nothing to draw.
    `progress`, when given, is called with the number of maps and returns an
    object whose step(detail) is called for each map and finish() at the end.
    """
    _check_settings(s)
    units = Units(length=s.length_unit.strip(), time=s.time_unit.strip())
    notes = []
    run = None
    if not s.no_heads:
        run = read_run_output(s.directory, optional_units=(), allow_empty=True)
        if not run.heads:
            notes.append(f"{run.files.path(NODAL_HEADS)} holds no time levels (IPRT 0); no head maps")
            run = None
    logs = read_logs(s.directory)
    if run is None and logs.empty():
        fs = read_file_list(s.directory)
        raise ToolError(f"the run in {s.directory} left nothing to draw: "
                        + ("" if s.no_heads else f"no time level in {fs.names[NODAL_HEADS]}, ")
                        + f"no step in its logs; did it stop early? see {fs.path(LISTING)}")
    if logs.empty():
        notes.append("no per-step logs in this run; no log figures")
    outdir = prepare_directory(s.output or os.path.join(s.directory, "plots"))
    written = []
    if run is not None:
        maps = len(levels_to_draw(run.heads, s.every))
        if s.drawdown:
            maps += len([k for k, _ in levels_to_draw(run.heads, s.every) if k > 0])
        bar = progress(maps) if progress is not None else None
        for name, fig in map_figures(s, run, units, notes):
            written.append(_save(fig, outdir, name, s.dpi))
            if bar is not None:
                bar.step(fig.axes[0].get_title())
        if bar is not None:
            bar.finish()
    for name, fig in log_figures(logs, units, notes):
        written.append(_save(fig, outdir, name, s.dpi))
    if s.observations:

        written += plot_observations(read_observations(s.observations), outdir, s.dpi)
    removed = remove_stale(outdir, FIGURE_PATTERN, written)
    return PlotResult(outdir=outdir, written=written, removed=removed, notes=notes)


def _save(fig, outdir, name, dpi):
    path = os.path.join(outdir, name)
    fig.savefig(path, dpi=dpi)
    return path


__all__ = ["PlotSettings", "PlotResult", "Units", "RunLogs", "make_plots", "level_title", "field_map",
           "map_frame", "map_figures", "balance_figure", "flux_figure", "steps_figure", "log_figures",
           "read_logs", "outline_and_borders", "levels_to_draw", "zone_label_points"]
