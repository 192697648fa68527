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

import math
import os
from dataclasses import dataclass, field
from functools import partial
from typing import TYPE_CHECKING, Callable, Iterator, Optional

import numpy as np
from scipy.spatial import cKDTree

from ..errors import ToolError
from ..formats.extension import budget_log_name, read_budget_log
from ..formats.file_list import read_file_list
from ..formats.outputs import prepare_directory, remove_stale
from ..formats.results import (percent_discrepancy, read_balance_log, read_flux_log, read_listing_balance,
                               read_step_log)
from ..runs.observations import read_observations
from ..runs.output import STEADY_NSTEP, RunOutput, read_run_output
from ..runs.parallel import check_jobs, run_in_order
from ..units import BALANCE_LOG, FLUX_LOG, LISTING, NODAL_HEADS, STEP_LOG
from .figure_units import TIME_UNITS, Units, plot_units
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
    time_unit: str = "s"  # the model's; "s:d" names a display unit too
    observations: Optional[str] = None  # an observations CSV of aqx2d-obs: hydrographs too
    display_time_unit: Optional[str] = None  # times shown in this unit (converted from time_unit)
    drawdown_scale: str = "shared"  # one colour scale for every drawdown map, or "each" its own
    log_time: bool = False  # hydrographs on a log time axis
    jobs: int = 1  # processes drawing the maps; the files do not depend on their number


@dataclass
class PlotResult:
    """What make_plots wrote, removed and has to say."""

    outdir: str
    written: list
    removed: list
    notes: list = field(default_factory=list)


@dataclass
class RunLogs:
    """The per-step records of a run; None for a log the run did not write."""

    balance: Optional[dict] = None  # unit 21
    flux: Optional[dict] = None  # unit 36
    steps: Optional[dict] = None  # unit 4
    listing: Optional[dict] = None  # the listing's balance lines
    budget: Optional[dict] = None  # the extension budget log

    def empty(self) -> bool:
        """True when no log holds a step."""
        return all(v is None or not len(v["time"]) for v in (self.balance, self.flux, self.steps, self.listing))


def time_text(t: float) -> str:
    """A time as a reader takes it in: `11.6`, `2.5`, `3600`, `1.16e+06`."""
    a = abs(t)
    if 1000.0 <= a < 1e6:
        return f"{t:.0f}"
    return f"{t:.3g}"


def level_title(what: str, nstep: Optional[int], time: float, units: Units) -> str:
    """`head after 11.6 d (step 37)`, `head at steady state`, `initial head`."""
    if nstep == STEADY_NSTEP:
        return f"{what} at steady state"
    if nstep == 0 and time == 0.0:
        return f"initial {what}"
    step = f" (step {nstep})" if nstep is not None else ""
    return f"{what} after {time_text(float(units.times(time)))} {units.shown}{step}"


def plain_axes(fig) -> None:
    """No offset or power of ten above any axis of the figure: a head of
    1,000,012 m reads as such, not as 12 + 1e6."""
    for ax in fig.axes:
        for axis in (ax.xaxis, ax.yaxis):
            fmt = axis.get_major_formatter()
            if hasattr(fmt, "set_useOffset"):
                fmt.set_useOffset(False)
            if hasattr(fmt, "set_scientific") and axis.get_scale() == "linear":
                fmt.set_powerlimits((-5, 9))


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


def contour_bands(values_list, levels):
    # matplotlib waits until a figure is drawn: it is slow to import
    from matplotlib.ticker import MaxNLocator

    finite = np.concatenate([v[np.isfinite(v)] for v in values_list]) if values_list else np.zeros(0)
    if finite.size == 0:
        return None
    lo, hi = float(finite.min()), float(finite.max())
    if hi - lo <= 1e-12 * max(abs(lo), abs(hi), 1.0):
        lo, hi = lo - 0.5, hi + 0.5  # a uniform field still gets a colour scale
    ticks = MaxNLocator(nbins=max(levels, 2)).tick_values(lo, hi)  # round values, one scale for all maps
    step = float(ticks[1] - ticks[0])
    ticks = np.round(ticks, max(0, 3 - int(math.floor(math.log10(step)))))  # 6.000000000000001 is 6
    # the outer bands hold the extreme values: no value falls off the scale by a rounding
    ticks[0], ticks[-1] = min(ticks[0], lo), max(ticks[-1], hi)
    return ticks


def _points(key: str) -> float:
    """A font size of the rc parameters in points ("medium" and the like too)."""
    # matplotlib waits until a figure is drawn: it is slow to import
    from matplotlib import rcParams
    from matplotlib.font_manager import FontProperties

    return FontProperties(size=rcParams[key]).get_size_in_points()


def field_map(frame: MapFrame, values: np.ndarray, bands: np.ndarray, title: str, label: str,
              cmap: str = "viridis", show_mesh: bool = False, marks: Optional[list] = None) -> "Figure":
    """One map of a nodal field: bands, labelled contours, outline, zones, boundary nodes, and
    ``marks``, (0-based nodes, marker, colour, label) each, such as the dry nodes."""
    # matplotlib waits until a figure is drawn: it is slow to import
    from matplotlib import rcParams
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
    finite = values[~bad]
    below = bool(finite.size and finite.min() < bands[0])
    above = bool(finite.size and finite.max() > bands[-1])
    extend = {(False, False): "neither", (True, False): "min", (False, True): "max", (True, True): "both"}
    filled = ax.tricontourf(tri, shown, levels=bands, cmap=cmap, extend=extend[below, above])
    lines = bands if len(bands) <= 12 else bands[::2]
    fig.colorbar(filled, ax=ax, label=f"{label} ({units.length})", shrink=0.9, ticks=lines)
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
    ext = run.model.extension
    hd = ext.boundaries if ext is not None else None
    for number, marker, color, label in ((2, "v", "tab:cyan", "river nodes"), (3, "x", "tab:brown", "drain nodes"),
                                         (1, "D", "tab:olive", "general-head nodes")):
        k = hd.nodes[hd.kinds == number] - 1 if hd is not None else []
        if len(k):
            handles += ax.plot(mesh.x[k], mesh.y[k], marker, ms=4, mfc="none" if marker == "D" else color,
                               mec=color, label=label)
    for nodes, marker, color, label in marks or []:
        if len(nodes):
            handles += ax.plot(mesh.x[nodes], mesh.y[nodes], marker, ms=5, color=color, label=label)
    if handles:
        # Below the tick labels and the axis label, whatever the map's height:
        # the gap is in points (ticks, tick labels, label and their pads), not
        # a fraction of the axes.
        from matplotlib.transforms import ScaledTranslation

        gap = (rcParams["xtick.major.size"] + rcParams["xtick.major.pad"] + 1.2 * _points("xtick.labelsize")
               + rcParams["axes.labelpad"] + 1.2 * _points("axes.labelsize") + 2.0) / 72.0
        below = ax.transAxes + ScaledTranslation(0.0, -gap, fig.dpi_scale_trans)
        ax.legend(handles=handles, loc="upper center", bbox_to_anchor=(0.5, 0.0), bbox_transform=below,
                  fontsize="small", ncol=min(3, len(handles)), frameon=False, borderaxespad=0.0)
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
    for name, draw in map_drawings(s, run, units, notes):
        yield name, draw()


def map_drawings(s: PlotSettings, run: RunOutput, units: Units, notes: list) -> Iterator[tuple]:
    """The head maps (and drawdown maps when asked) as (file name, a function
    of no argument that draws its Figure), so that the maps can be drawn in
    any process."""
    frame = map_frame(run, units)
    heads = [lev.data[:, 2] for lev in run.heads]
    bands = contour_bands(heads, s.levels)
    if bands is None:
        raise ToolError("no finite head in the nodal heads file")
    picks = levels_to_draw(run.heads, s.every)
    for k, lev in picks:
        title = level_title("head", lev.nstep, lev.time, units)
        yield f"head_{k:04d}.png", partial(field_map, frame, heads[k], bands, title, "head", show_mesh=s.mesh)
    ext = run.model.extension
    if ext is not None and ext.unconfined and ext.bottom is not None:
        thickness = {k: saturated_thickness(run.model, heads[k]) for k, _ in picks}
        tbands = contour_bands(list(thickness.values()), s.levels)
        for k, lev in picks if tbands is not None else []:
            title = level_title("saturated thickness", lev.nstep, lev.time, units)
            dry = np.flatnonzero(thickness[k] == 0.0)
            yield f"saturated_thickness_{k:04d}.png", partial(
                field_map, frame, thickness[k], tbands, title, "saturated thickness", show_mesh=s.mesh,
                marks=[(dry, "x", "tab:red", f"dry nodes ({len(dry)})")])
    if not s.drawdown:
        return
    later = [(k, lev) for k, lev in picks if k > 0]
    if not later:
        notes.append("one time level only: no drawdown map")
        return
    drawdowns = {k: run.initial_heads - heads[k] for k, _ in later}

    def scale(fields):
        """Bands and colour map: sequential when every drawdown has one sign,
        diverging about 0 (drawdown red, rise blue) when they have both."""
        dbands = contour_bands(fields, s.levels)
        if dbands is None:
            return None, None
        finite = np.concatenate([f[np.isfinite(f)] for f in fields])
        if finite.min() < 0 < finite.max():
            top = max(-float(finite.min()), float(finite.max()))
            return contour_bands([np.array([-top, top])], s.levels), "RdBu_r"
        return dbands, "viridis"

    shared = scale(list(drawdowns.values())) if s.drawdown_scale == "shared" else None
    for k, lev in later:
        dbands, cmap = shared if shared is not None else scale([drawdowns[k]])
        if dbands is None:
            continue
        title = level_title("drawdown", lev.nstep, lev.time, units)
        yield f"drawdown_{k:04d}.png", partial(field_map, frame, drawdowns[k], dbands, title, "drawdown",
                                               cmap=cmap, show_mesh=s.mesh)


def saturated_thickness(model, heads: np.ndarray) -> np.ndarray:
    """At the nodes of unconfined triangles, the saturated thickness
    min(max(h - bottom, 0), T) (T the largest layer thickness of those
    triangles at the node; 0 at a dry node, whose head is at or below its
    bottom); NaN at every other node."""
    ext, mesh = model.extension, model.mesh
    unconfined = np.isin(mesh.zones, list(ext.unconfined))
    corners = mesh.corners()[unconfined]
    top = np.full(mesh.n, -np.inf)
    np.maximum.at(top, corners.ravel(), np.repeat(model.thickness[unconfined], 3))
    bottom = np.broadcast_to(np.asarray(ext.bottom, dtype=np.float64), (mesh.n,))
    out = np.minimum(np.maximum(heads - bottom, 0.0), top)
    return np.where(np.isfinite(top), out, np.nan)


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
    t = np.arange(len(log["time"]), dtype=float) if steady else units.times(log["time"])

    def dress(ax, bottom=True):
        ax.grid(True, alpha=0.3)
        if steady:
            ax.set_xticks(t, ["steady state"] * len(t))
        elif bottom:
            ax.set_xlabel(f"time ({units.shown})")
        if len(t) == 1:
            ax.margins(x=0.5)
    return t, dress


BUDGET_TERMS = (("RECH_IN", "recharge in"), ("RECH_OUT", "recharge out"), ("GHB_IN", "general head in"),
                ("GHB_OUT", "general head out"), ("RIV_IN", "river in"), ("RIV_OUT", "river out"),
                ("DRN_OUT", "drain out"))


def balance_figure(balance: Optional[dict], listing: Optional[dict], units: Units,
                   budget: Optional[dict] = None) -> "Figure":
    """The mass balance per step: the listing's absolute and relative errors and,
    from its volumes, the percent discrepancy; with the extension budget log,
    the rates of its terms at the end of each step below."""
    # matplotlib waits until a figure is drawn: it is slow to import
    from matplotlib.figure import Figure

    source = listing if listing is not None and len(listing["time"]) else balance
    with_volumes = source is listing
    with_budget = budget is not None and len(budget["TIME"]) == len(source["time"])
    fig = Figure(figsize=(8, (8.5 if with_volumes else 6) + (2.8 if with_budget else 0)), layout="constrained")
    axes = fig.subplots((3 if with_volumes else 2) + with_budget, 1, sharex=True)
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
    if with_budget:
        a4 = axes[-1]
        for column, label in BUDGET_TERMS:
            if np.any(budget[column] != 0.0):
                a4.plot(t, budget[column], "o-", ms=3, label=label)
        a4.set_ylabel(f"extension terms ({units.rate})\npositive into the aquifer")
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
    budget = budget_log_name(directory)
    if budget is not None:
        logs.budget = _read_if_present(budget, read_budget_log)
    return logs


def log_figures(logs: RunLogs, units: Units, notes: list) -> Iterator[tuple]:
    """The figures of the per-step logs as (file name, Figure)."""
    def has(log):
        return log is not None and len(log["time"]) > 0

    if has(logs.balance) or has(logs.listing):
        yield "balance.png", balance_figure(logs.balance, logs.listing, units, logs.budget)
    if has(logs.flux):
        yield "fluxes.png", flux_figure(logs.flux, units)
    steps = logs.balance if has(logs.balance) else logs.steps
    if has(steps):
        yield "steps.png", steps_figure(steps, units)


def _check_settings(s: PlotSettings) -> Units:
    check_jobs(s.jobs)
    if s.levels < 1 or s.every < 1 or s.dpi < 10:
        raise ToolError("--levels and --every must be at least 1, --dpi at least 10")
    if s.drawdown_scale not in ("shared", "each"):
        raise ToolError(f"--drawdown-scale {s.drawdown_scale!r}: shared or each")
    return plot_units(s.length_unit, s.time_unit, s.display_time_unit)


def make_plots(s: PlotSettings, progress: Optional[Callable] = None) -> PlotResult:
    """Draw every figure of the run in the settings' directory into its output directory.

    Raises ToolError on bad input and when the run left nothing to draw.
    `progress`, when given, is called with the number of maps and returns an
    object whose step(detail) is called for each map and finish() at the end.
    """
    units = _check_settings(s)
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
        drawings = list(map_drawings(s, run, units, notes))
        bar = progress(len(drawings)) if progress is not None else None

        def draw_and_save(k: int) -> tuple:
            name, draw = drawings[k]
            fig = draw()
            return _save(fig, outdir, name, s.dpi), fig.axes[0].get_title()

        for path, title in run_in_order(draw_and_save, len(drawings), s.jobs):  # maps in s.jobs processes
            written.append(path)
            if bar is not None:
                bar.step(title)
        if bar is not None:
            bar.finish()
    for name, fig in log_figures(logs, units, notes):
        written.append(_save(fig, outdir, name, s.dpi))
    if s.observations:

        written += plot_observations(read_observations(s.observations), outdir, s.dpi, units=units,
                                     log_time=s.log_time)
    removed = remove_stale(outdir, FIGURE_PATTERN, written)
    return PlotResult(outdir=outdir, written=written, removed=removed, notes=notes)


def _save(fig, outdir, name, dpi):
    path = os.path.join(outdir, name)
    plain_axes(fig)
    fig.savefig(path, dpi=dpi)
    return path


__all__ = ["PlotSettings", "PlotResult", "Units", "TIME_UNITS", "plot_units", "time_text", "plain_axes", "RunLogs", "make_plots", "level_title", "field_map",
           "map_frame", "map_figures", "map_drawings", "balance_figure", "flux_figure", "steps_figure", "log_figures",
           "read_logs", "outline_and_borders", "levels_to_draw", "zone_label_points"]
