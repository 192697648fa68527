"""One realization on a worker: the parameter values applied to the model,
and the observed values read back from the run's results.

``ParameterEditor`` resolves the parameters against a model (zone names,
boundary groups, node lists) once, on the client; on a worker it applies a
realization's values to a copy of the model that shares the mesh and writes
only the input files the values change. ``Observer`` reads the observations
from the results with the library's own extraction, given the edited model,
so nothing of the model is read back from the files.
"""

from __future__ import annotations

import dataclasses
import os
from dataclasses import dataclass, field
from typing import Any, Optional, Sequence

import numpy as np

from ..errors import ToolError
from ..formats import extension as extension_format
from ..formats import model_input
from ..formats.results import read_node_table
from ..model.model import Model
from ..model.steps import written_steps
from ..runs.observations import bracket, extract, is_reserved, locate
from ..runs.runner import RunResult
from ..units import DEFAULT_NAMES, DIRICHLET_NODES, EXTENSION, HEAD_DEPENDENT, INITIAL_HEADS, MESH, NEUMANN_NODES, \
    NODAL_HEADS, RECHARGE, RUN_PARAMETERS, THICKNESS, ZONES
from .parameters import Parameter, format_value


@dataclass(frozen=True)
class Target:
    """Where a parameter goes in the model."""

    set: str
    zone: Optional[int] = None  # zone number for kx, ky, k, ss, recharge (None: every zone)
    group: Optional[int] = None  # head-dependent group number for conductance
    entries: Optional[tuple] = None  # positions in the node list of a dirichlet/neumann series


def resolve(params: Sequence[Parameter], model: Model) -> list[Target]:
    """Find each parameter's zone or nodes in the model; errors name the table and the key."""
    targets = []
    claimed: dict[tuple[int, str], Parameter] = {}
    for p in params:
        if p.set == "sy" and (model.extension is None or not model.extension.unconfined):
            raise p.fail("set", "the model has no unconfined zones (the keyword unconfined of aqx2d.ext)")
        if p.set in ("kx", "ky", "k", "ss", "sy"):
            if isinstance(p.zone, str) and not model.zone_names:
                where = model.source or "the model"
                raise p.fail("zone", f'"{p.zone}" is a zone name, but {where} has no names file '
                                     f"({model_input.NAMES_FILE}); give the zone number (1..{model.nzone})")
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
        elif p.set == "conductance":
            try:
                g = model.group_number(p.group)
            except ToolError as err:
                raise p.fail("group", str(err)) from None
            targets.append(Target("conductance", group=g))
        elif p.set == "recharge":
            if model.params.irad == 1:
                raise p.fail("set", "the radial form (IRAD = 1) takes no recharge")
            try:
                z = model.zone_number(p.zone) if p.zone is not None else None
            except ToolError as err:
                raise p.fail("zone", str(err)) from None
            targets.append(Target("recharge", zone=z))
        else:
            targets.append(Target("head0"))
    return targets


UNIT_OF_SET = {"kx": ZONES, "ky": ZONES, "k": ZONES, "ss": ZONES, "dirichlet": DIRICHLET_NODES,
               "neumann": NEUMANN_NODES, "head0": INITIAL_HEADS, "conductance": HEAD_DEPENDENT,
               "recharge": RECHARGE, "sy": EXTENSION}


def _heads_text(m: Model) -> str:
    """The initial-heads file (unit 12) of a model, as Model.write writes it."""
    return model_input._uniform_or_per_entry_text(m.initial_heads, m.heads_flags, "HEADS_PER_NODE ECHO_HEADS")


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
                elif t.set == "sy":
                    if t.zone not in m.extension.unconfined:
                        raise ToolError(f"zone {t.zone} is not an unconfined zone of the model")
                    m.set_unconfined(t.zone, v)
                elif t.set == "conductance":
                    m.scale_conductance(v, t.group)
                elif t.set == "recharge":
                    m.set_recharge(v, t.zone)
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
            dirichlet=base.dirichlet.copy(), neumann=base.neumann.copy())
        if base.extension is not None:  # the arrays its parameters change are copies, the rest is shared
            ext = dataclasses.replace(base.extension, names=dict(base.extension.names),
                                      group_names=dict(base.extension.group_names),
                                      unconfined=dict(base.extension.unconfined))
            if ext.boundaries is not None:
                ext.boundaries = dataclasses.replace(ext.boundaries, conductance=ext.boundaries.conductance.copy())
            if ext.recharge is not None:
                ext.recharge = dataclasses.replace(ext.recharge, values=ext.recharge.values.copy())
            m.extension = ext
        self.apply(m, values)
        return m

    def files_of(self, m: Model) -> dict:
        """The contents (bytes) of the input files the parameters change, by unit."""
        writers = {ZONES: model_input.zones_text, DIRICHLET_NODES: lambda mm: model_input.series_text(mm.dirichlet),
                   NEUMANN_NODES: lambda mm: model_input.series_text(mm.neumann), INITIAL_HEADS: _heads_text}
        if m.extension is not None and any(u in (EXTENSION, HEAD_DEPENDENT, RECHARGE) for u in self.units):
            texts = extension_format.extension_texts(m.extension, _scratch_names())
            writers.update({u: (lambda mm, u=u: texts[u]) for u in (EXTENSION, HEAD_DEPENDENT, RECHARGE) if u in texts})
        return {u: writers[u](m).encode("latin-1") for u in self.units}


def _scratch_names() -> dict:
    """The names a worker's scratch directory gives the extension's files."""
    return {u: DEFAULT_NAMES[u] for u in extension_format.FILE_UNITS}


def input_files(m: Model) -> dict:
    """The seven input files (bytes) of a model as Model.write writes them, by
    unit, and the extension's keyword file and files when it has one (their
    names in the keyword file are the default names a worker writes them under)."""
    texts = {RUN_PARAMETERS: model_input.run_parameters_text(m.params), MESH: model_input.mesh_text(m.mesh),
             DIRICHLET_NODES: model_input.series_text(m.dirichlet), NEUMANN_NODES: model_input.series_text(m.neumann),
             ZONES: model_input.zones_text(m), INITIAL_HEADS: _heads_text(m),
             THICKNESS: model_input._uniform_or_per_entry_text(m.thickness, m.thickness_flags,
                                                               "THICKNESS_PER_ELEMENT ECHO_THICKNESS")}
    if m.extension is not None:
        texts.update(extension_format.extension_texts(m.extension, _scratch_names()))
    return {u: t.encode("latin-1") for u, t in texts.items()}


@dataclass
class Observer:
    """The observations a worker takes from a run: the wells and the
    requested (name, time) pairs of the observations module, and whether to
    return the heads of the last level (for the ensemble's maps).

    Heads at wells take a short way: the nodal heads file is read as the
    results reader's fixed-width table, and only the head field of the nodes
    and levels the wells need (and of the whole last level) is converted; the
    triangles, weights and levels come from the observations module once,
    and the values are combined as its extraction combines them. Anything
    else (flux sums, a file of another shape) goes through the observations
    module's own extraction.
    """

    wells: Any  # DataFrame name,x,y
    requests: Any  # DataFrame name,time[,measured,weight]
    field: bool = True
    _plan: Any = dataclasses.field(default=None, repr=False, compare=False)

    @property
    def points(self) -> list:
        return list(zip(self.requests["name"].tolist(), self.requests["time"].astype(float).tolist()))

    def extract(self, directory: str, model: Model, status: Optional[int] = None,
                stderr: str = "") -> tuple[np.ndarray, Optional[np.ndarray]]:
        """(simulated values in request order, last-level heads or None)."""

        quick = self._quick(directory, model)
        if quick is not None:
            return quick
        result = RunResult(directory, status, stderr, model)
        obs = extract(result, self.wells, self.requests)
        field = result.heads[-1].copy() if self.field and len(result.heads) else None
        return obs["simulated"].to_numpy(dtype=float), field

    def _plan_for(self, model: Model):
        """Per request: the well's nodes (0-based) and weights, the blocks of
        the two levels around its time and the weight of the later one."""

        key = (model.params.deltat, model.params.dtmax, model.params.tmax, model.params.dtmaga,
               model.params.dtmagm, tuple(model.params.output_times.tolist()), model.n)
        if self._plan is not None and self._plan[0] == key:
            return self._plan[1]
        names = self.requests["name"].tolist()
        if any(is_reserved(n) for n in names):
            plan = None
        else:
            schedule = model.schedule()
            points = locate(model.mesh, self.wells[self.wells["name"].isin(set(names))])
            levels = [0] + schedule.nstep.tolist()  # the initial state, then each step
            written = written_steps(schedule, model.params.output_times)
            block = {}
            for k, step in enumerate(written):
                block.setdefault(int(step), k)
            rows = []
            for name, (k0, k1, w) in zip(names, bracket(schedule, self.requests["time"].to_numpy(dtype=float))):
                p = points[name]
                rows.append((p.nodes - 1, p.weights, block[int(levels[k0])], block[int(levels[k1])], w))
            plan = (written, rows)
        self._plan = (key, plan)
        return plan

    def _quick(self, directory: str, model: Model):
        plan = self._plan_for(model)
        if plan is None:
            return None
        written, rows = plan
        table = read_node_table(os.path.join(directory, DEFAULT_NAMES[NODAL_HEADS]), model.n, 3)
        if table is None or table.nstep != [int(step) for step in written]:
            return None

        def heads(block: int, nodes) -> np.ndarray:
            return table.column(block, 2, nodes)

        try:
            values = np.empty(len(rows))
            for i, (nodes, weights, b0, b1, w) in enumerate(rows):
                h0 = float(heads(b0, nodes) @ weights)  # as the observations module combines them
                if w == 0.0:
                    values[i] = h0
                else:
                    h1 = float(heads(b1, nodes) @ weights)
                    values[i] = h0 + w * (h1 - h0)
            field = heads(len(written) - 1, slice(None)) if self.field else None
        except ValueError:
            return None
        return values, field
