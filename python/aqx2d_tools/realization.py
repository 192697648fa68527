"""One realization on a worker: the parameter values applied to the model's
input files, and the observed values read back from the run's results.

``ParameterEditor`` resolves the parameters against a model (zone names,
boundary groups, node lists) once, on the client, and then, on a worker,
writes only the input files a realization changes. ``ObservationPlan`` is
worked out on the client from the step schedule and the mesh (which levels
bracket each observation time, which triangle holds each well), so that a
worker only reads the nodal heads and the flux log and combines them.
"""

from __future__ import annotations

import dataclasses
import math
import os
from dataclasses import dataclass, field
from typing import Optional, Sequence

import numpy as np

from . import model as model_files
from .errors import ToolError
from .model import Model
from .parameters import Parameter, format_value
from .results import read_flux_log, read_nodal_heads


@dataclass(frozen=True)
class Target:
    """Where a parameter goes in the model."""

    set: str
    zone: Optional[int] = None  # zone number for kx, ky, k, ss
    entries: Optional[tuple] = None  # positions in the node list of a dirichlet/neumann series


def resolve(params: Sequence[Parameter], model: Model) -> list[Target]:
    """Find each parameter's zone or nodes in the model; errors name the table and the key."""
    targets = []
    claimed: dict[tuple[int, str], Parameter] = {}
    for p in params:
        if p.set in ("kx", "ky", "k", "ss"):
            if isinstance(p.zone, str) and not model.zone_names:
                where = model.source or "the model"
                raise p.fail("zone", f'"{p.zone}" is a zone name, but {where} has no names file '
                                     f"({model_files.NAMES_FILE}); give the zone number (1..{model.nzone})")
            try:
                z = model.zone_number(p.zone)
            except ToolError as err:
                raise p.fail("zone", str(err)) from None
            for prop in (("kx", "ky") if p.set == "k" else (p.set,)):
                other = claimed.get((z, prop))
                if other is not None:
                    raise p.fail("zone", f"{prop} of zone {z} is also set by [[parameter]] {other.table} "
                                         f'("{other.name}")')
                claimed[(z, prop)] = p
            targets.append(Target(p.set, zone=z))
        elif p.set in ("dirichlet", "neumann"):
            s = model.series(p.set)
            if p.group is not None:
                matches = [g for g in model.groups if g.name == p.group]
                if not matches:
                    known = ", ".join(g.name for g in model.groups if g.kind == p.set)
                    raise p.fail("group", f'no {p.set} group named "{p.group}" '
                                          f"(the {p.set} groups are {known or 'none: the model has no names file'})")
                if matches[0].kind != p.set:
                    raise p.fail("group", f'"{p.group}" is a {matches[0].kind} group, not a {p.set} one')
                nodes, key = matches[0].nodes.tolist(), "group"
            else:
                nodes, key = list(p.nodes), "nodes"
            entries = []
            listed = s.nodes.tolist()
            for k in nodes:
                found = [i for i, v in enumerate(listed) if v == k]
                if not found:
                    raise p.fail(key, f"node {k} is not in the {p.set} node list of the model")
                entries.extend(found)  # a Neumann node listed twice takes the factor at each entry
            targets.append(Target(p.set, entries=tuple(sorted(entries))))
        else:
            targets.append(Target("head0"))
    return targets


UNIT_OF_SET = {"kx": 11, "ky": 11, "k": 11, "ss": 11, "dirichlet": 9, "neumann": 10, "head0": 12}


def _heads_text(m: Model) -> str:
    """The initial-heads file (unit 12) of a model, as Model.write writes it."""
    return model_files._uniform_or_per_entry_text(m.initial_heads, m.heads_flags, "HEADS_PER_NODE ECHO_HEADS")


@dataclass
class ParameterEditor:
    """Applies parameter values to a model and writes the files they change."""

    model: Model
    params: list
    targets: list = field(default_factory=list)

    @classmethod
    def for_model(cls, model: Model, params: Sequence[Parameter]) -> "ParameterEditor":
        return cls(model=model, params=list(params), targets=resolve(params, model))

    @property
    def units(self) -> list[int]:
        """The input units the parameters change."""
        return sorted({UNIT_OF_SET[t.set] for t in self.targets})

    def apply(self, m: Model, values: Sequence[float]) -> None:
        """Set the values in a model (in place): properties are assigned, series
        values multiplied, the initial heads shifted."""
        if len(values) != len(self.targets):
            raise ToolError(f"{len(values)} values for {len(self.targets)} parameters")
        for p, t, v in zip(self.params, self.targets, values):
            v = float(v)
            try:
                if t.set == "k":
                    m.set_zone(t.zone, kx=v, ky=v)
                elif t.set in ("kx", "ky", "ss"):
                    m.set_zone(t.zone, **{t.set: v})
                elif t.set in ("dirichlet", "neumann"):
                    s = m.series(t.set)
                    e = np.array(t.entries, dtype=np.int64)
                    s.values[:, e] = s.values[:, e] * v
                else:
                    if m.heads_flags[0] == 0:
                        m.set_initial_heads(float(m.initial_heads[0]) + v)
                    else:
                        m.set_initial_heads(m.initial_heads + v)
            except ToolError as err:
                raise ToolError(f'{p.name} = {format_value(v)}: {err}') from None

    def edited(self, values: Sequence[float]) -> Model:
        """A model with the values applied; arrays the values change are copies,
        the rest (the mesh) is shared with the base model."""
        base = self.model
        m = dataclasses.replace(
            base, params=dataclasses.replace(base.params), kx=base.kx.copy(), ky=base.ky.copy(), ss=base.ss.copy(),
            initial_heads=base.initial_heads.copy(),
            dirichlet=dataclasses.replace(base.dirichlet, values=base.dirichlet.values.copy()),
            neumann=dataclasses.replace(base.neumann, values=base.neumann.values.copy()))
        self.apply(m, values)
        return m

    def edited_files(self, values: Sequence[float]) -> dict:
        """The contents (bytes) of the input files the values change, by unit."""
        m = self.edited(values)
        writers = {11: model_files.zones_text, 9: lambda mm: model_files.series_text(mm.dirichlet),
                   10: lambda mm: model_files.series_text(mm.neumann), 12: _heads_text}
        return {u: writers[u](m).encode("latin-1") for u in self.units}


def input_files(m: Model) -> dict:
    """The seven input files of a model as Model.write writes them, by unit."""
    return {5: model_files.run_parameters_text(m.params), 8: model_files.mesh_text(m.mesh),
            9: model_files.series_text(m.dirichlet), 10: model_files.series_text(m.neumann),
            11: model_files.zones_text(m), 12: _heads_text(m),
            13: model_files._uniform_or_per_entry_text(m.thickness, m.thickness_flags,
                                                       "THICKNESS_PER_ELEMENT ECHO_THICKNESS")}


@dataclass
class ObservationPlan:
    """How a worker turns a run's result files into the observed values.

    For point k: the head at a well is the sum over the corners of its
    triangle of weight times nodal head, at the two written levels that
    bracket the time, combined as (1 - w) * before + w * after.
    """

    n: int  # nodes of the mesh
    levels: int  # time levels the nodal heads file holds
    nodes: np.ndarray  # (P, 3) 0-based corner nodes of each point's triangle
    weights: np.ndarray  # (P, 3) barycentric weights
    before: np.ndarray  # (P,) level index
    after: np.ndarray  # (P,) level index
    w: np.ndarray  # (P,) time weight of the later level
    flux_column: Optional[list] = None  # per point: None for a well, else the flux log column and sign
    flux_steps: Optional[np.ndarray] = None  # (P, 2) step indices bracketing the time
    field: bool = True  # return the heads of the last level

    def extract(self, directory: str, names: dict) -> tuple[np.ndarray, Optional[np.ndarray]]:
        """(observed values, heads of the last level) from the results in directory."""
        path = os.path.join(directory, names[40])
        levels = read_nodal_heads(path, self.n)
        if len(levels) != self.levels:
            raise ToolError(f"{names[40]}: {len(levels)} time levels, {self.levels} expected")
        needed = sorted(set(self.before.tolist()) | set(self.after.tolist()))
        heads = {k: levels[k].data[:, 2] for k in needed}
        values = np.empty(len(self.w))
        for k in range(len(self.w)):
            if self.flux_column is not None and self.flux_column[k] is not None:
                continue
            c, b = self.nodes[k], self.weights[k]
            h0, h1 = heads[int(self.before[k])], heads[int(self.after[k])]
            v0 = b[0] * h0[c[0]] + b[1] * h0[c[1]] + b[2] * h0[c[2]]
            v1 = b[0] * h1[c[0]] + b[1] * h1[c[1]] + b[2] * h1[c[2]]
            values[k] = v0 if self.w[k] == 0.0 else (1.0 - self.w[k]) * v0 + self.w[k] * v1
        if self.flux_column is not None and any(c is not None for c in self.flux_column):
            log = read_flux_log(os.path.join(directory, names[36]))
            for k, c in enumerate(self.flux_column):
                if c is None:
                    continue
                column = log[c]
                i0, i1 = self.flux_steps[k]
                f0 = column[i0] if i0 >= 0 else 0.0
                f1 = column[i1]
                values[k] = f0 if self.w[k] == 0.0 else (1.0 - self.w[k]) * f0 + self.w[k] * f1
        last = levels[-1].data[:, 2].copy() if self.field else None
        return values, last


def locate(mesh, x: float, y: float) -> Optional[tuple[np.ndarray, np.ndarray]]:
    """The triangle holding (x, y): its 0-based corners and the barycentric
    weights, or None outside the mesh. A point on an edge or at a node takes
    the first triangle that holds it."""
    c = mesh.corners()
    x0, y0 = mesh.x[c[:, 0]], mesh.y[c[:, 0]]
    x1, y1 = mesh.x[c[:, 1]], mesh.y[c[:, 1]]
    x2, y2 = mesh.x[c[:, 2]], mesh.y[c[:, 2]]
    det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0)
    with np.errstate(divide="ignore", invalid="ignore"):
        l1 = ((x - x0) * (y2 - y0) - (x2 - x0) * (y - y0)) / det
        l2 = ((x1 - x0) * (y - y0) - (x - x0) * (y1 - y0)) / det
    l0 = 1.0 - l1 - l2
    tol = -1e-12
    inside = np.nonzero((l0 >= tol) & (l1 >= tol) & (l2 >= tol) & (det != 0.0))[0]
    if not len(inside):
        return None
    e = int(inside[0])
    b = np.clip(np.array([l0[e], l1[e], l2[e]]), 0.0, 1.0)
    return c[e].copy(), b / b.sum()


def bracket(level_times: Sequence[float], t: float) -> tuple[int, int, float]:
    """The two levels around time t (level times increasing, repeats allowed)
    and the weight of the later one; exact at a level."""
    times = list(level_times)
    for k, tk in enumerate(times):
        if tk == t:
            return k, k, 0.0
    for k in range(len(times) - 1):
        if times[k] < t < times[k + 1]:
            return k, k + 1, (t - times[k]) / (times[k + 1] - times[k])
    raise ToolError(f"time {format_value(t)} lies outside the written levels "
                    f"({format_value(times[0])} to {format_value(times[-1])})")


def finite_or_none(v: float) -> Optional[float]:
    return v if math.isfinite(v) else None


def level_times(m: Model) -> list[float]:
    """Times of the levels the nodal heads file of the model's run holds, in order."""
    from .steps import written_steps

    schedule = m.schedule()
    return [schedule.time_of_step(k) for k in written_steps(schedule, m.params.output_times.tolist())]


def output_times_for(m: Model, times: Sequence[float]) -> list[float]:
    """Output times that make the run write both levels around each time."""
    schedule = m.schedule()
    steps = schedule.time.tolist()
    end = schedule.end
    wanted = set()
    for t in times:
        if t > end:
            raise ToolError(f"observation time {format_value(t)} is after the end of the run ({format_value(end)})")
        if t <= 0.0:
            continue
        k = int(np.searchsorted(np.asarray(steps), t, side="left"))  # first step ending at or after t
        wanted.add(steps[k])
        if steps[k] != t and k > 0:
            wanted.add(steps[k - 1])
    return sorted(wanted)


def build_plan(m: Model, wells: dict, points: Sequence[tuple[str, float]], field: bool = True) -> ObservationPlan:
    """The plan of a model whose output times already hold the levels around every time."""
    lt = level_times(m)
    nodes = np.zeros((len(points), 3), dtype=np.int64)
    weights = np.zeros((len(points), 3))
    before = np.zeros(len(points), dtype=np.int64)
    after = np.zeros(len(points), dtype=np.int64)
    w = np.zeros(len(points))
    for k, (name, t) in enumerate(points):
        x, y = wells[name]
        hit = locate(m.mesh, x, y)
        if hit is None:
            raise ToolError(f"well {name} at ({format_value(x)}, {format_value(y)}) lies outside the mesh")
        nodes[k], weights[k] = hit
        before[k], after[k], w[k] = bracket(lt, t)
    return ObservationPlan(n=m.n, levels=len(lt), nodes=nodes, weights=weights, before=before, after=after,
                           w=w, field=field)
