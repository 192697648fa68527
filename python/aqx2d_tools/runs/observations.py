"""Observations: what a model predicts at observation wells and for the
boundary fluxes, beside measured values.

A wells file is a CSV with a header ``name,x,y``; measured values a CSV
``name,time,value`` with an optional ``weight`` (default 1). A well's head is
the linear (P1) interpolation in the triangle that holds the well, and at an
observation time the linear interpolation in time between the two time levels
around it (exact at a level; the initial heads are the level at time 0). The
four reserved names ``dirichlet_inflow``, ``dirichlet_outflow``,
``neumann_inflow`` and ``neumann_outflow`` observe the sums of the listing's
flux table of every step instead of a well, and ``river_inflow``,
``river_outflow``, ``drain_outflow``, ``ghb_inflow``, ``ghb_outflow`` and
``recharge`` (net) the rates of the extension budget log, the head-dependent
ones also per group (``river_inflow:GROUP``, a group's name or number:
a reach's gain, a spring's discharge); outflows are negative. Before the
first step they follow the balance, which counts them as 0.0 at time 0. In a steady-state run
every observation time takes the steady solution.

The detailed output holds only the steps that reach an output time, so
``output_times_for`` computes, with the time loop's step control, the output
times that make the run write both levels around every observation time.
"""

from __future__ import annotations

import csv
import math
import os
from dataclasses import dataclass
from typing import TYPE_CHECKING, Dict, Iterable, List, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd

from ..errors import ToolError
from ..model.data import MAX_OUTPUT_TIMES, Mesh
from ..model.model import Model
from ..model.steps import StepSchedule
from ..units import NODAL_HEADS
from .runner import RunResult, load_results, run

if TYPE_CHECKING:
    import pandas

FLUX_NAMES = ("dirichlet_inflow", "dirichlet_outflow", "neumann_inflow", "neumann_outflow")
# The names of the extension budget log's rates: recharge is its net rate,
# the others its columns; a name with ":GROUP" (a group's name or number)
# observes that head-dependent group's inflow or outflow.
BUDGET_NAMES = {"river_inflow": ("RIV_IN",), "river_outflow": ("RIV_OUT",), "drain_outflow": ("DRN_OUT",),
                "ghb_inflow": ("GHB_IN",), "ghb_outflow": ("GHB_OUT",), "recharge": ("RECH_IN", "RECH_OUT")}
GROUP_KINDS = {"river": 2, "drain": 3, "ghb": 1}


RESERVED = FLUX_NAMES  # the names of the flux table, observed in every run
EXTENSION_NAMES = tuple(BUDGET_NAMES)  # the names of the extension budget log


def is_reserved(name) -> bool:
    """True for a name that observes a flux sum or a budget rate instead of a
    well: a name of RESERVED or EXTENSION_NAMES, or a head-dependent one of
    these with ":GROUP"."""
    if name in FLUX_NAMES or name in BUDGET_NAMES:
        return True
    base, sep, group = str(name).partition(":")
    return bool(sep and group) and base in BUDGET_NAMES and base != "recharge"


def _budget_columns(name: str, model: Model) -> Tuple[str, ...]:
    """The budget log's columns a reserved extension name adds up."""
    base, _, group = name.partition(":")
    if not group:
        return BUDGET_NAMES[base]
    ext = model.extension
    hd = ext.boundaries if ext is not None else None
    if hd is None:
        raise ToolError(f"observation {name!r}: the model has no head-dependent boundaries")
    g = model.group_number(int(group) if group.isdigit() else group)
    kind = GROUP_KINDS[base.split("_")[0]]
    if np.any(hd.kinds[hd.groups == g] != kind):
        raise ToolError(f"observation {name!r}: group {g} holds entries of another kind than {base.split('_')[0]}")
    return (f"G{g}_{'IN' if base.endswith('inflow') else 'OUT'}",)
INSIDE_TOLERANCE = 1e-9  # barycentric slack for a well on an edge or at a node


# ---------------------------------------------------------------------------
# Files


def _number(text: str, what: str, where: str) -> float:
    try:
        v = float(text)
    except ValueError:
        raise ToolError(f"{where}: {what} = {text.strip()!r} is not a number") from None
    if not math.isfinite(v):
        raise ToolError(f"{where}: {what} = {text.strip()!r} is not a finite number")
    return v


def _csv_rows(path, required: Sequence[str], what: str):
    """(line number, {column: text}) of each row of a CSV file with a header."""
    path = os.fspath(path)
    try:
        f = open(path, "r", encoding="utf-8-sig", newline="")
    except FileNotFoundError:
        raise ToolError(f"{what} {path}: no such file") from None
    except IsADirectoryError:
        raise ToolError(f"{what} {path}: is a directory, not a file") from None
    with f:
        reader = csv.reader(f)
        try:
            header = next(reader, None)
            if header is None:
                raise ToolError(f"{what} {path}: empty; expected a header {','.join(required)}")
            columns = [h.strip().lower() for h in header]
            missing = [c for c in required if c not in columns]
            if missing:
                raise ToolError(f"{what} {path}, line 1: no column {missing[0]!r} (the header is "
                                f"{','.join(h.strip() for h in header)!r}; expected {','.join(required)})")
            rows = []
            for row in reader:
                if not any(cell.strip() for cell in row):
                    continue
                if len(row) > len(columns):
                    raise ToolError(f"{what} {path}, line {reader.line_num}: {len(row)} fields, "
                                    f"the header names {len(columns)}")
                cells = {c: (row[k].strip() if k < len(row) else "") for k, c in enumerate(columns)}
                rows.append((reader.line_num, cells))
        except csv.Error as err:
            raise ToolError(f"{what} {path}, line {reader.line_num}: {err}") from None
        except UnicodeDecodeError:
            raise ToolError(f"{what} {path}: not a UTF-8 text file") from None
    return path, rows


def read_wells(path) -> "pandas.DataFrame":
    """The wells file: columns name, x, y (x and y NaN for a reserved name)."""
    path, rows = _csv_rows(path, ("name", "x", "y"), "wells file")
    names, xs, ys = [], [], []
    for line, cells in rows:
        where = f"wells file {path}, line {line}"
        name = cells["name"]
        if not name:
            raise ToolError(f"{where}: a well without a name")
        if name in names:
            raise ToolError(f"{where}: well {name!r} is listed twice")
        if is_reserved(name) and not cells["x"] and not cells["y"]:
            x = y = math.nan
        else:
            x, y = _number(cells["x"], "x", where), _number(cells["y"], "y", where)
        names.append(name)
        xs.append(x)
        ys.append(y)
    return pd.DataFrame({"name": names, "x": np.array(xs, dtype=float), "y": np.array(ys, dtype=float)})


def read_measured(path) -> "pandas.DataFrame":
    """Measured values: columns name, time, value, weight (1 where not given).
    A well and time given twice is refused unless both values carry a weight."""
    path, rows = _csv_rows(path, ("name", "time", "value"), "measured values file")
    names, times, values, weights = [], [], [], []
    seen: Dict[tuple, tuple] = {}  # (name, time) -> (line, weight given)
    for line, cells in rows:
        where = f"measured values file {path}, line {line}"
        if not cells["name"]:
            raise ToolError(f"{where}: a value without a well name")
        names.append(cells["name"])
        times.append(_number(cells["time"], "time", where))
        key = (names[-1], times[-1])
        given = bool(cells.get("weight", ""))
        if key in seen and not (given and seen[key][1]):
            # Two values of one well and time count twice in a fit: meant only
            # when each says its weight.
            raise ToolError(f"{where}: {names[-1]} at time {cells['time']} is given twice (also line "
                            f"{seen[key][0]}); give it once, or give each of them its weight in a weight "
                            "column")
        seen.setdefault(key, (line, given))
        values.append(_number(cells["value"], "value", where))
        w = cells.get("weight", "")
        weight = _number(w, "weight", where) if w else 1.0
        if weight < 0:
            raise ToolError(f"{where}: weight = {w!r} is negative")
        weights.append(weight)
    return pd.DataFrame({"name": names, "time": np.array(times, dtype=float),
                         "value": np.array(values, dtype=float), "weight": np.array(weights, dtype=float)})


def write_observations(obs: "pandas.DataFrame", path) -> None:
    """The observations as CSV: name,time,simulated (and measured,residual,weight when
    measured; empty where an observation has no measured value), and a last
    column dry (1 or 0; empty for flux names and wells of confined zones) for
    a model with unconfined zones."""
    columns = ["name", "time", "simulated"] + [c for c in ("measured", "residual", "weight") if c in obs.columns]
    dry = "dry" in obs.columns  # a model with unconfined zones: 1 where the head is at or below the bottom
    path = os.fspath(path)
    try:
        with open(path, "w", encoding="utf-8", newline="") as f:
            w = csv.writer(f, lineterminator="\n")
            w.writerow(columns + (["dry"] if dry else []))
            flags = obs["dry"].to_numpy(dtype=float) if dry else None
            for k, row in enumerate(obs[columns].itertuples(index=False)):
                cells = [row[0]] + [repr(float(v)) if math.isfinite(v) else "" for v in row[1:]]
                if dry:
                    cells.append("" if not math.isfinite(flags[k]) else str(int(flags[k])))
                w.writerow(cells)
    except OSError as err:
        raise ToolError(f"{path}: cannot write it ({err.strerror})") from None
    side = curve_path(path)
    curve = curve_of(obs)
    try:
        if curve is not None and len(curve):
            with open(side, "w", encoding="utf-8", newline="") as f:
                w = csv.writer(f, lineterminator="\n")
                w.writerow(["name", "time", "simulated"])
                for row in curve[["name", "time", "simulated"]].itertuples(index=False):
                    w.writerow([row[0]] + [repr(float(v)) if math.isfinite(v) else "" for v in row[1:]])
        elif os.path.exists(side):
            os.remove(side)  # the curve of an earlier table is not this one's
    except OSError as err:
        raise ToolError(f"{side}: cannot write it ({err.strerror})") from None


class SimulatedCurve:
    """The simulated value of every name at every step end of a run
    (``frame``: name,time,simulated), kept in an observations table's
    ``attrs["curve"]``; compared by identity, so that tables that carry one
    still concatenate."""

    def __init__(self, frame: "pandas.DataFrame"):
        self.frame = frame


def curve_of(obs: "pandas.DataFrame") -> Optional["pandas.DataFrame"]:
    """The simulated curve an observations table carries, None without one."""
    c = obs.attrs.get("curve")
    return c.frame if isinstance(c, SimulatedCurve) else None


def curve_path(path) -> str:
    """The file of the simulated curve beside an observations table: FILE.csv -> FILE.curve.csv."""
    path = os.fspath(path)
    stem = path[:-4] if path.lower().endswith(".csv") else path
    return stem + ".curve.csv"


def read_observations(path) -> "pandas.DataFrame":
    """An observations file as written by ``write_observations`` (or aqx2d-obs);
    the simulated curve of FILE.curve.csv beside it, when there, in ``attrs["curve"]``."""
    path, rows = _csv_rows(path, ("name", "time", "simulated"), "observations file")
    extra = [c for c in ("measured", "residual", "weight", "dry") if rows and c in rows[0][1]]
    data: Dict[str, list] = {c: [] for c in ["name", "time", "simulated"] + extra}
    for line, cells in rows:
        where = f"observations file {path}, line {line}"
        data["name"].append(cells["name"])
        for c in data:
            if c != "name":
                data[c].append(_number(cells[c], c, where) if cells[c] else math.nan)
    obs = pd.DataFrame(data)
    side = curve_path(path)
    if os.path.exists(side):
        side, crows = _csv_rows(side, ("name", "time", "simulated"), "simulated curve file")
        curve: Dict[str, list] = {"name": [], "time": [], "simulated": []}
        for line, cells in crows:
            where = f"simulated curve file {side}, line {line}"
            curve["name"].append(cells["name"])
            for c in ("time", "simulated"):
                curve[c].append(_number(cells[c], c, where) if cells[c] else math.nan)
        obs.attrs["curve"] = SimulatedCurve(pd.DataFrame(curve))
    return obs


# ---------------------------------------------------------------------------
# Where: the triangle of each well


@dataclass
class WellPoint:
    """A well located in the mesh: its triangle and the P1 weights of the triangle's nodes."""

    name: str
    x: float
    y: float
    triangle: int  # from 1
    nodes: np.ndarray  # (3,) node numbers from 1
    weights: np.ndarray  # (3,) barycentric coordinates, summing to 1


def locate(mesh: Mesh, wells: "pandas.DataFrame") -> Dict[str, WellPoint]:
    """The triangle and interpolation weights of every well (reserved names
    are left out). A well on an edge or at a node takes one of the triangles
    that hold it; a well outside every triangle is an error."""
    corners = mesh.corners()
    x = mesh.x[corners]
    y = mesh.y[corners]
    xmin, xmax, ymin, ymax = x.min(axis=1), x.max(axis=1), y.min(axis=1), y.max(axis=1)
    scale = max(float(np.ptp(mesh.x)), float(np.ptp(mesh.y)), 1e-300)
    out: Dict[str, WellPoint] = {}
    for name, px, py in zip(wells["name"], wells["x"], wells["y"]):
        if is_reserved(name):
            continue
        slack = INSIDE_TOLERANCE * scale
        near = np.flatnonzero((xmin <= px + slack) & (xmax >= px - slack) & (ymin <= py + slack) & (ymax >= py - slack))
        best, best_min, best_l = -1, -math.inf, None
        if len(near):
            x1, x2, x3 = x[near, 0], x[near, 1], x[near, 2]
            y1, y2, y3 = y[near, 0], y[near, 1], y[near, 2]
            det = (x2 - x1) * (y3 - y1) - (x3 - x1) * (y2 - y1)
            with np.errstate(divide="ignore", invalid="ignore"):
                l2 = ((px - x1) * (y3 - y1) - (x3 - x1) * (py - y1)) / det
                l3 = ((x2 - x1) * (py - y1) - (px - x1) * (y2 - y1)) / det
            l1 = 1.0 - l2 - l3
            lam = np.column_stack([l1, l2, l3])
            lowest = np.where(np.isfinite(lam).all(axis=1), lam.min(axis=1), -math.inf)
            k = int(np.argmax(lowest))
            best, best_min, best_l = int(near[k]), float(lowest[k]), lam[k]
        if best < 0 or best_min < -INSIDE_TOLERANCE:
            raise ToolError(f"well {name!r} at ({px!r}, {py!r}) is outside the mesh")
        lam = np.clip(best_l, 0.0, None)
        out[name] = WellPoint(name=name, x=float(px), y=float(py), triangle=best + 1,
                              nodes=mesh.triangles[best].copy(), weights=lam / lam.sum())
    return out


# ---------------------------------------------------------------------------
# When: the levels around each observation time


def _level_times(schedule: StepSchedule) -> Tuple[np.ndarray, np.ndarray]:
    """Steps and times of every level of a run: the initial state, then each step."""
    return (np.concatenate([[0], schedule.nstep]).astype(np.int64),
            np.concatenate([[0.0], schedule.time]))


def bracket(schedule: StepSchedule, times: Iterable[float]) -> List[Tuple[int, int, float]]:
    """For each time, the positions (in the initial state then the steps) of
    the levels before and after it and the fraction of the way between them."""
    steps, level_time = _level_times(schedule)
    out = []
    for t in times:
        t = float(t)
        if not t >= 0.0:
            raise ToolError(f"observation time {t!r} is before the start of the run (time 0)")
        if schedule.steady:
            out.append((1, 1, 0.0))
            continue
        if t > level_time[-1]:
            raise ToolError(f"observation time {t!r} is beyond the end of the run (the last step ends at "
                            f"{level_time[-1]!r})")
        k = int(np.searchsorted(level_time, t, side="left"))
        if level_time[k] == t:
            out.append((k, k, 0.0))
        else:
            t0, t1 = level_time[k - 1], level_time[k]
            out.append((k - 1, k, (t - t0) / (t1 - t0)))
    return out


def needed_steps(schedule: StepSchedule, times: Iterable[float]) -> List[int]:
    """The steps whose heads the observation times need, in order."""
    steps, _ = _level_times(schedule)
    needed = set()
    for k0, k1, _ in bracket(schedule, times):
        needed.update((int(steps[k0]), int(steps[k1])))
    return sorted(needed)


def output_times_for(model: Model, times: Iterable[float]) -> np.ndarray:
    """The output times that make the run write both levels around every
    observation time: the exact times of the steps needed, apart from the
    initial state and the last step, which are always written.

    Raises ToolError when they are more than the simulator holds, telling how
    many of the observation times (from the earliest) fit.
    """
    times = sorted(set(float(t) for t in times))
    schedule = model.schedule()
    last = int(schedule.nstep[-1])
    steps = [s for s in needed_steps(schedule, times) if s not in (0, last)]
    if len(steps) > MAX_OUTPUT_TIMES:
        fit, seen = 0, set()
        for t in times:
            seen.update(s for s in needed_steps(schedule, [t]) if s not in (0, last))
            if len(seen) > MAX_OUTPUT_TIMES:
                break
            fit += 1
        upto = f" (up to time {times[fit - 1]!r})" if fit else ""
        raise ToolError(
            f"{len(times)} observation times need {len(steps)} output times, more than the "
            f"{MAX_OUTPUT_TIMES} the simulator holds; the first {fit} observation times{upto} fit")
    return np.array([schedule.time_of_step(s) for s in steps], dtype=np.float64)


def curve_times(model: Model, times: Iterable[float]) -> np.ndarray:
    """Step times to observe besides ``times`` so that a hydrograph follows
    the run: the end of every step when the output times hold them all with
    the levels ``times`` need, else as many steps as they hold, spread evenly
    over the run (the first and the last step always among them)."""
    schedule = model.schedule()
    if schedule.steady:
        return np.zeros(0)
    last = int(schedule.nstep[-1])
    taken = {s for s in needed_steps(schedule, times) if s not in (0, last)}
    room = MAX_OUTPUT_TIMES - len(taken)
    others = [int(s) for s in schedule.nstep if int(s) not in taken and int(s) != last]
    if room <= 0:
        chosen = []
    elif len(others) <= room:
        chosen = others
    else:
        picks = np.unique(np.linspace(0, len(others) - 1, room).round().astype(int))
        chosen = [others[k] for k in picks]
    return np.array([schedule.time_of_step(s) for s in sorted(set(chosen) | taken | {last})], dtype=np.float64)


def prepare(model: Model, times: Iterable[float]) -> Model:
    """A copy of the model whose run writes the heads every observation time needs."""
    m = model.copy()
    needed = output_times_for(model, times)
    if model.period_cuts() is not None:
        # the output times cut the steps of a run with stress periods: the
        # model's own stay, so that the steps stay those of the model
        needed = np.union1d(model.params.output_times, needed)
        if len(needed) > MAX_OUTPUT_TIMES:
            raise ToolError(f"the observation times need {len(needed)} output times beside the model's own, "
                            f"more than the {MAX_OUTPUT_TIMES} the simulator holds")
    m.set_output_times(needed)
    if m.extension is not None:
        m.extension.budget = True  # the budget log holds the rates of the extension's names
    if m.params.iprt < 1:
        m.params.iprt = 1
    return m


# ---------------------------------------------------------------------------
# What: the simulated values


def requests(wells: "pandas.DataFrame", measured: Optional["pandas.DataFrame"] = None,
             times: Optional[Sequence[float]] = None) -> "pandas.DataFrame":
    """The (name, time) pairs to observe: every measured value, and every
    well of the wells file at each of ``times``."""

    known = set(wells["name"])
    parts = []
    if measured is not None and len(measured):
        unknown = sorted(n for n in set(measured["name"]) - known if not is_reserved(n))
        if unknown:
            raise ToolError(f"measured values name {unknown[0]!r}, which is neither a well of the wells file "
                            f"nor one of {', '.join(RESERVED + EXTENSION_NAMES)} (those of the extension also "
                            "as NAME:GROUP)")
        parts.append(pd.DataFrame({"name": measured["name"].to_numpy(), "time": measured["time"].to_numpy(),
                                   "measured": measured["value"].to_numpy(),
                                   "weight": measured["weight"].to_numpy()}))
    if times is not None and len(times):
        t = np.asarray([float(v) for v in times])
        names = list(wells["name"])
        rows = pd.DataFrame({"name": np.repeat(names, len(t)), "time": np.tile(t, len(names))})
        if parts:
            rows["measured"] = math.nan
            rows["weight"] = math.nan
        parts.append(rows)
    if not parts:
        raise ToolError("nothing to observe: give measured values or observation times")
    return pd.concat(parts, ignore_index=True)


def head_times(req: "pandas.DataFrame") -> np.ndarray:
    """The times at which wells (not the reserved flux names) are observed."""
    return req.loc[~req["name"].map(is_reserved).astype(bool), "time"].to_numpy(dtype=float)


def extract(result: RunResult, wells: "pandas.DataFrame", req: "pandas.DataFrame") -> "pandas.DataFrame":
    """The simulated value of every requested (name, time): columns name,
    time, simulated, and measured, residual (measured - simulated) and weight
    when the requests carry measured values."""
    model = result.model
    schedule = result.schedule
    steps, _ = _level_times(schedule)
    names = req["name"].tolist()
    times = req["time"].to_numpy(dtype=float)
    spots = bracket(schedule, times)
    simulated = np.full(len(req), math.nan)

    is_well = np.array([not is_reserved(n) for n in names], dtype=bool)
    if is_well.any():
        points = locate(model.mesh, wells[wells["name"].isin(set(np.array(names)[is_well]))])
        heads_path = result.files.path(NODAL_HEADS)
        if not os.path.exists(heads_path) or os.path.getsize(heads_path) == 0:
            raise ToolError(f"{heads_path}: no nodal heads; run the model first with IPRT 1 or more "
                            "(aqx2d-obs --run runs a copy)")
        row_of = {int(s): k for k, s in enumerate(result.steps)}
        missing = sorted({int(steps[k]) for i in np.flatnonzero(is_well) for k in spots[i][:2]} - set(row_of))
        if missing:
            add = " ".join(repr(schedule.time_of_step(s)) for s in missing if s != 0)
            raise ToolError(
                f"{result.directory}: the results hold no time level of step{'s' if len(missing) > 1 else ''} "
                f"{', '.join(map(str, missing))}, which the observation times need; add the output times "
                f"{add} to the run parameters and run again (aqx2d-obs --run does that in a copy)")
        heads = result.heads
        for i in np.flatnonzero(is_well):
            p = points[names[i]]
            k0, k1, w = spots[i]
            h0 = float(heads[row_of[int(steps[k0])], p.nodes - 1] @ p.weights)
            if w == 0.0:
                simulated[i] = h0
            else:
                h1 = float(heads[row_of[int(steps[k1])], p.nodes - 1] @ p.weights)
                simulated[i] = h0 + w * (h1 - h0)
    if (~is_well).any():
        in_budget = [n not in FLUX_NAMES for n in names]
        fluxes = result.fluxes if any(not b for w, b in zip(is_well, in_budget) if not w) else None
        budget = result.extension_budget if any(b for w, b in zip(is_well, in_budget) if not w) else None
        for i in np.flatnonzero(~is_well):
            if in_budget[i]:
                rates = sum(budget[c].to_numpy(dtype=float) for c in _budget_columns(names[i], model))
            else:
                rates = fluxes[names[i]].to_numpy(dtype=float)
            series = np.concatenate([[0.0], rates])
            k0, k1, w = spots[i]
            simulated[i] = series[k0] if w == 0.0 else series[k0] + w * (series[k1] - series[k0])

    out = req[["name", "time"]].copy()
    out["simulated"] = simulated
    dry = dry_flags(model, wells, names, simulated)
    if dry is not None:
        out["dry"] = dry
    if "measured" in req.columns:
        out["measured"] = req["measured"].to_numpy(dtype=float)
        out["residual"] = out["measured"] - out["simulated"]
        out["weight"] = req["weight"].to_numpy(dtype=float)
    return out


def well_bottoms(model: Model, points: Dict[str, "WellPoint"]) -> Dict[str, float]:
    """The bottom elevation at every well of an unconfined zone, interpolated
    in its triangle as its head is; wells of confined zones are left out."""
    ext = model.extension
    if ext is None or not ext.unconfined or ext.bottom is None:
        return {}
    bottom = np.broadcast_to(np.asarray(ext.bottom, dtype=np.float64), (model.n,))
    zones = model.mesh.zones
    return {name: float(bottom[p.nodes - 1] @ p.weights) for name, p in points.items()
            if int(zones[p.triangle - 1]) in ext.unconfined}


def dry_flags(model: Model, wells: "pandas.DataFrame", names: Sequence[str],
              simulated: np.ndarray) -> Optional[np.ndarray]:
    """For a model with unconfined zones, 1.0 where a well's simulated head is
    at or below the bottom at the well (the water table has left the layer
    there: the value is no water level), 0.0 where it is above, NaN for the
    flux names and the wells of confined zones; None for other models."""
    ext = model.extension
    if ext is None or not ext.unconfined or ext.bottom is None:
        return None
    heads = sorted({n for n in names if not is_reserved(n)})
    bottoms = well_bottoms(model, locate(model.mesh, wells[wells["name"].isin(heads)])) if heads else {}
    flags = np.full(len(names), math.nan)
    for i, n in enumerate(names):
        if n in bottoms:
            flags[i] = 1.0 if simulated[i] <= bottoms[n] else 0.0
    return flags


def observe(model_or_dir: Union[Model, str, os.PathLike], wells, measured=None,
            times: Optional[Sequence[float]] = None, exe: Optional[str] = None,
            workdir: Optional[Union[str, os.PathLike]] = None,
            timeout: Optional[float] = None, every_step: bool = False,
            curve: bool = True) -> Tuple["pandas.DataFrame", RunResult]:
    """Run a copy of the model whose output times hold every level the
    observations need, and extract them. ``wells`` and ``measured`` are
    DataFrames or CSV paths. With ``every_step`` every well is observed at
    the end of every step too (as many as the output times hold, see
    ``curve_times``), in rows without a measured value after the asked ones,
    so that its hydrograph follows the run rather than straight lines
    between the asked times. With ``curve`` (the default) the run writes the
    levels of those step ends as well, and the simulated value of every name
    at each of them is kept beside the table, in ``observations.attrs["curve"]`` (``curve_of``)
    (name,time,simulated), which the hydrographs draw as the simulated line
    and ``write_observations`` writes as FILE.curve.csv; the table's rows stay
    those asked. Returns (observations, run result)."""
    wells = read_wells(wells) if not hasattr(wells, "columns") else wells
    if measured is not None and not hasattr(measured, "columns"):
        measured = read_measured(measured)
    model = model_or_dir if isinstance(model_or_dir, Model) else Model.read(model_or_dir)
    req = requests(wells, measured, times)
    if every_step:
        extra = curve_times(model, head_times(req))
        rows = pd.DataFrame({"name": np.repeat(list(wells["name"]), len(extra)),
                             "time": np.tile(extra, len(wells))})
        for c in ("measured", "weight"):
            if c in req.columns:
                rows[c] = math.nan
        req = pd.concat([req, rows], ignore_index=True)
    locate(model.mesh, wells)  # a well outside the mesh is refused before anything runs
    prepared, curve_req = None, None
    if curve:
        # the levels of the curve beside those of the asked times; the model's
        # own output times stay in a run with stress periods, so they count too
        asked = head_times(req)
        own = model.params.output_times if model.period_cuts() is not None else np.zeros(0)
        at = curve_times(model, np.concatenate([asked, own]))
        names = list(dict.fromkeys(req["name"]))
        if len(at):
            try:
                prepared = prepare(model, np.concatenate([asked, at]))
                curve_req = pd.DataFrame({"name": np.repeat(names, len(at)), "time": np.tile(at, len(names))})
            except ToolError:
                prepared = None  # no room for the curve: the hydrograph joins the asked values
    if prepared is None:
        prepared = prepare(model, head_times(req))
    result = run(prepared, exe=exe, workdir=workdir, timeout=timeout)
    obs = extract(result, wells, req)
    if curve_req is not None:
        obs.attrs["curve"] = SimulatedCurve(extract(result, wells, curve_req)[["name", "time", "simulated"]])
    return obs, result


def observe_results(directory: Union[str, os.PathLike], wells, measured=None,
                    times: Optional[Sequence[float]] = None) -> "pandas.DataFrame":
    """The observations from the results already in a model directory."""
    wells = read_wells(wells) if not hasattr(wells, "columns") else wells
    if measured is not None and not hasattr(measured, "columns"):
        measured = read_measured(measured)
    return extract(load_results(directory), wells, requests(wells, measured, times))


def summary(obs: "pandas.DataFrame") -> "pandas.DataFrame":
    """Per name and over all: count, mean error, RMSE and the largest absolute
    residual of the observations that have a measured value."""
    rows = []
    have = obs[np.isfinite(obs["residual"])] if "residual" in obs.columns else obs.iloc[0:0]
    groups = [(name, g["residual"].to_numpy(dtype=float)) for name, g in have.groupby("name", sort=False)]
    groups.append(("all", have["residual"].to_numpy(dtype=float) if "residual" in have else np.zeros(0)))
    for name, r in groups:
        if len(r) == 0:
            rows.append((name, 0, math.nan, math.nan, math.nan))
        else:
            rows.append((name, len(r), float(np.mean(r)), float(np.sqrt(np.mean(r * r))), float(np.max(np.abs(r)))))
    return pd.DataFrame(rows, columns=["name", "count", "mean_error", "rmse", "max_abs_residual"])
