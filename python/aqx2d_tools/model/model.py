"""Whole models as Python objects: read a model directory, change it, check it
and write it again.

``Model.read(dir)`` reads the seven input files through the file list, with
the simulator's own free-format rules, into numpy arrays and plain fields;
``Model.write(dir)`` writes a complete model directory (file list and seven
files) that the simulator runs to the same outputs as the original. Reals are
written as the shortest text that reads back as the same double.

Arrays are numpy arrays indexed from 0; the numbers stored in them (triangle
corners, node lists, zones) are the simulator's, counted from 1.
"""

from __future__ import annotations

import copy as _copy
import math
import os
import re
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Sequence, Union

import numpy as np

from ..errors import ToolError
from ..formats.extension import EXTENSION_NAME, extension_texts, read_extension, read_group_names
from ..formats.file_list import FILE_LIST_NAME, NAME_WIDTH, read_file_list
from ..formats.freeformat import INT32_MAX, INT32_MIN, FreeFormatReader, shown
from ..formats.model_input import (NAMES_FILE, _empty_series, _read_mesh_file, _read_node_list, _read_series,
                                   _read_uniform_or_per_entry, _read_zones, _uniform_or_per_entry_text,
                                   _write_text, mesh_text, names_text, read_names, read_run_parameters,
                                   run_parameters_text, series_text, zones_text)
from ..units import (BOTTOMS, DEFAULT_NAMES, DIRICHLET_NODES, EXTENSION, EXTENSION_BUDGET_LOG, HEAD_DEPENDENT,
                     INITIAL_HEADS, INPUT_UNITS, LISTED_UNITS, MESH, NEUMANN_NODES, OUTPUT_UNITS, RECHARGE,
                     RUN_PARAMETERS, STEP_LOG, THICKNESS, UNIT_ROLES, ZONES)
from .data import (HEAD_DEPENDENT_KINDS, KIND_NUMBERS, KINDS, LARGE_LIMITS, MAX_DIRICHLET, MAX_GROUP,
                   MAX_HEAD_DEPENDENT, MAX_NEUMANN, MAX_NODES, MAX_OUTPUT_NODES, MAX_OUTPUT_TIMES, MAX_PATTERN,
                   MAX_TRIANGLES, MAX_ZONES, PARAMETERS, BoundarySeries, Extension, FileList, Group, HeadDependent,
                   Mesh, Recharge, RunParameters)
from .steps import STEADY_STATE_THRESHOLD, StepSchedule, step_schedule


@dataclass
class Model:
    """A whole model: run parameters, mesh, zones, initial heads, thickness,
    the Dirichlet and Neumann nodes with their series, and the file names.

    Edit it with the ``set_...``, ``scale_series``, ``replace_series`` and
    ``add_series_record`` methods, which check what they are given at once.
    """

    params: RunParameters
    mesh: Mesh
    kx: np.ndarray  # (NZONE,) conductivity in x of each zone
    ky: np.ndarray
    ss: np.ndarray  # specific storage
    initial_heads: np.ndarray  # (N,)
    thickness: np.ndarray  # (NT,)
    dirichlet: BoundarySeries
    neumann: BoundarySeries
    heads_flags: tuple = (0, 0)  # HEADS_PER_NODE, ECHO_HEADS as read
    thickness_flags: tuple = (0, 0)  # THICKNESS_PER_ELEMENT, ECHO_THICKNESS as read
    files: FileList = field(default_factory=FileList)
    zone_names: Dict[int, str] = field(default_factory=dict)
    groups: List[Group] = field(default_factory=list)
    unread: Dict[int, str] = field(default_factory=dict)  # input text an echo-only run never reads
    source: Optional[str] = None  # the directory the model was read from
    extension: Optional[Extension] = None  # aqx2d.ext and its files; None: the model has none

    # -- sizes ----------------------------------------------------------------

    @property
    def n(self) -> int:
        """N, the number of nodes."""
        return self.mesh.n

    @property
    def nt(self) -> int:
        """NT, the number of triangles."""
        return self.mesh.nt

    @property
    def nzone(self) -> int:
        """NZONE, the number of zones."""
        return self.mesh.nzone

    def series(self, kind: str) -> BoundarySeries:
        """The Dirichlet or the Neumann series."""
        if kind not in KINDS:
            raise ToolError(f"boundary kind {kind!r}: expected 'dirichlet' or 'neumann'")
        return self.dirichlet if kind == "dirichlet" else self.neumann

    # -- reading and writing --------------------------------------------------

    @classmethod
    def read(cls, directory: Union[str, os.PathLike]) -> "Model":
        """Read the model of ``directory`` through its file list "aqx2d.fnames".

        Raises ToolError, naming the file, the line, what was expected and what
        was found, on input the simulator refuses; counts beyond the capacity
        limits are refused too.
        """
        return _read_model(os.fspath(directory))

    def write(self, directory: Union[str, os.PathLike], check: bool = True) -> str:
        """Write a complete model directory: the file list, the seven input
        files and, when the model has names, the names file. Returns the
        directory. With ``check`` (the default) the model is checked first."""
        if check:
            self.check()
        return _write_model(self, os.fspath(directory))

    def copy(self) -> "Model":
        """An independent copy (arrays included)."""
        return _copy.deepcopy(self)

    def schedule(self, stress_periods: Optional[bool] = None) -> StepSchedule:
        """The steps of the run, computed as the time loop's step control
        computes them; with stress periods (``periods yes`` of the model's
        extension, or ``stress_periods`` True) ending steps at the record
        times of the series and at the output times (``period_cuts``)."""
        p = self.params
        return step_schedule(p.deltat, p.dtmax, p.tmax, p.dtmaga, p.dtmagm, cut_times=self.period_cuts(stress_periods))

    def period_cuts(self, stress_periods: Optional[bool] = None) -> Optional[List[np.ndarray]]:
        """The cut times of a run with stress periods: the record times of the
        Dirichlet and Neumann series, the output times, and the head-dependent
        and recharge series' of the extension; None without stress periods
        (``stress_periods`` None: as the extension's keyword periods says)."""
        ext = self.extension
        if stress_periods is None:
            stress_periods = ext is not None and bool(ext.periods)
        if not stress_periods:
            return None
        lists = [self.dirichlet.times, self.neumann.times, self.params.output_times]
        if ext is not None:
            lists += [s.times for s in (ext.boundaries, ext.recharge) if s is not None]
        return lists

    # -- checks ---------------------------------------------------------------

    def check(self) -> None:
        """Refuse a model the simulator would stop on: counts beyond the
        capacity limits, node or zone numbers out of range, a node twice in a
        triangle or in the Dirichlet list, a node in no triangle, a matrix row
        longer than N1, or a step control that never reaches TMAX. An
        echo-only run (IPRT1 = 3) ends after the input echo, before any of
        these checks: such a model is never refused."""
        problems = _problems(self)
        if problems:
            more = f" (and {len(problems) - 5} more)" if len(problems) > 5 else ""
            raise ToolError("the model cannot run: " + "; ".join(problems[:5]) + more)

    # -- editing --------------------------------------------------------------

    def zone_number(self, zone: Union[int, str]) -> int:
        """The number of a zone given by number or by its name."""
        if isinstance(zone, str):
            for number, name in self.zone_names.items():
                if name == zone:
                    return number
            known = ", ".join(self.zone_names.values()) or "none (the model has no names file)"
            raise ToolError(f"zone {zone!r}: no zone of that name; the named zones are {known}")
        z = _integer(zone, "zone number")
        if not 1 <= z <= self.nzone:
            raise ToolError(f"zone {z}: outside 1..NZONE = {self.nzone}")
        return z

    def set_zone(self, zone: Union[int, str], kx: Optional[float] = None, ky: Optional[float] = None,
                 ss: Optional[float] = None) -> None:
        """Set the conductivities and the specific storage of one zone (by number or name);
        conductivities must be positive, the storage zero or more."""
        z = self.zone_number(zone)
        for name, value, positive in (("kx", kx, True), ("ky", ky, True), ("ss", ss, False)):
            if value is None:
                continue
            v = _finite(value, f"zone {z} {name}")
            if v < 0 or (positive and v == 0):
                raise ToolError(f"zone {z} {name} = {v!r}: must be {'positive' if positive else 'zero or more'}")
            getattr(self, name)[z - 1] = v

    def set_parameters(self, **values) -> None:
        """Set run parameters by name (tetaf=0.5, tmax=3600.0, ...). The step
        control must still reach TMAX and the solver needs ITMXCG >= 1 and TOLCG >= 0."""
        p = _copy.copy(self.params)
        for name, value in values.items():
            kind = PARAMETERS.get(name)
            if kind is None:
                raise ToolError(f"run parameter {name!r}: unknown; the parameters are {', '.join(PARAMETERS)}")
            setattr(p, name, _integer(value, name) if kind == "i" else _finite(value, name))
        if p.itmxcg < 1 or p.tolcg < 0:
            raise ToolError(f"ITMXCG = {p.itmxcg} and TOLCG = {p.tolcg!r}: the solver needs ITMXCG >= 1, TOLCG >= 0")
        if p.iprt1 != 3 and self.unread:
            files = ", ".join(f"{UNIT_ROLES[u]} file (unit {u})" for u in sorted(self.unread))
            raise ToolError(f"IPRT1 = {p.iprt1}: the model's {files} could not be read, and a run with "
                            "IPRT1 other than 3 reads them")
        step_schedule(p.deltat, p.dtmax, p.tmax, p.dtmaga, p.dtmagm)  # raises when the steps never end
        self.params = p

    def set_output_times(self, times: Sequence[float]) -> None:
        """Set the detailed-output times (at most 100, used in the order given)."""
        t = np.array([_finite(v, "output time") for v in np.atleast_1d(np.asarray(times, dtype=object))],
                     dtype=np.float64) if len(np.atleast_1d(times)) else np.zeros(0)
        if len(t) > MAX_OUTPUT_TIMES:
            raise ToolError(f"{len(t)} output times: the simulator holds at most {MAX_OUTPUT_TIMES}")
        self.params.output_times = t

    def set_output_nodes(self, nodes: Sequence[int]) -> None:
        """Set the partial-output nodes (at most 100, numbers in 1..N)."""
        k = _node_numbers(nodes, self.n, "output node")
        if len(k) > MAX_OUTPUT_NODES:
            raise ToolError(f"{len(k)} output nodes: the simulator holds at most {MAX_OUTPUT_NODES}")
        self.params.output_nodes = k

    def set_initial_heads(self, heads: Union[float, Sequence[float]]) -> None:
        """Set the initial heads: one value for every node, or N values."""
        self.initial_heads, self.heads_flags = self._uniform_or_per_entry(heads, self.n, "initial head",
                                                                           self.heads_flags)

    def set_thickness(self, thickness: Union[float, Sequence[float]]) -> None:
        """Set the layer thickness: one value for every triangle, or NT values."""
        self.thickness, self.thickness_flags = self._uniform_or_per_entry(thickness, self.nt, "thickness",
                                                                          self.thickness_flags)

    @staticmethod
    def _uniform_or_per_entry(value, count, what, flags):
        a = np.asarray(value, dtype=np.float64)
        if a.ndim == 0:
            return np.full(count, _finite(float(a), what)), (0, flags[1])
        if a.shape != (count,):
            raise ToolError(f"{what}s: {a.size} values given, {count} expected (or one for all)")
        if not np.all(np.isfinite(a)):
            raise ToolError(f"{what}s: {int(np.sum(~np.isfinite(a)))} values are not finite numbers")
        return a.copy(), (flags[0] if flags[0] != 0 else 1, flags[1])

    def _entries(self, s: BoundarySeries, group: Optional[str], nodes: Optional[Sequence[int]]) -> np.ndarray:
        """Positions in the node list of a group's nodes or of given nodes (all without either)."""
        if group is not None and nodes is not None:
            raise ToolError("give a group or nodes, not both")
        if group is not None:
            matches = [g for g in self.groups if g.name == group]
            if not matches:
                known = ", ".join(g.name for g in self.groups) or "none (the model has no names file)"
                raise ToolError(f"boundary group {group!r}: no such group; the groups are {known}")
            if matches[0].kind != s.kind:
                raise ToolError(f"boundary group {group!r} is a {matches[0].kind} group, not {s.kind}")
            nodes = matches[0].nodes
        if nodes is None:
            return np.arange(s.count)
        wanted = _node_numbers(nodes, self.n, f"{s.kind} node")
        position = {int(k): i for i, k in enumerate(s.nodes.tolist())}
        missing = [int(k) for k in wanted if int(k) not in position]
        if missing:
            raise ToolError(f"node {missing[0]} is not in the {s.kind} node list")
        return np.array([position[int(k)] for k in wanted], dtype=np.int64)

    def scale_series(self, kind: str, factor: float, group: Optional[str] = None,
                     nodes: Optional[Sequence[int]] = None) -> None:
        """Multiply the values of a series by ``factor``: at every node, at the
        nodes of a named group, or at the given nodes, in every record."""
        s = self.series(kind)
        f = _finite(factor, "scale factor")
        entries = self._entries(s, group, nodes)
        s.values[:, entries] = s.values[:, entries] * f

    def replace_series(self, kind: str, times: Sequence[float], values) -> None:
        """Replace the whole series: ``times`` (K increasing times below 1.0E10)
        and ``values`` (K x COUNT, or K values, one per record for every node)."""
        s = self.series(kind)
        t = np.asarray(times, dtype=np.float64).reshape(-1)
        if len(t) == 0:
            raise ToolError(f"the {kind} series needs at least one record")
        v = np.asarray(values, dtype=np.float64)
        if v.ndim == 1 and v.shape == (len(t),):
            v = np.repeat(v[:, None], s.count, axis=1)
        if v.shape != (len(t), s.count):
            raise ToolError(f"{kind} series: values of shape {v.shape}, expected ({len(t)}, {s.count})")
        _check_series_times(t, kind)
        if not np.all(np.isfinite(v)):
            raise ToolError(f"{kind} series: some values are not finite numbers")
        s.times, s.values, s.tail = t.copy(), v.copy(), ""

    def add_series_record(self, kind: str, time: float, values) -> None:
        """Extend a series by one record after its last one: a time and COUNT
        values (or one value for every node)."""
        s = self.series(kind)
        t = _finite(time, f"{kind} record time")
        v = np.asarray(values, dtype=np.float64)
        if v.ndim == 0:
            v = np.full(s.count, float(v))
        if v.shape != (s.count,):
            raise ToolError(f"{kind} record: {v.size} values given, the node list has {s.count}")
        if not np.all(np.isfinite(v)):
            raise ToolError(f"{kind} record: some values are not finite numbers")
        _check_series_times(np.append(s.times, t), kind)
        s.times = np.append(s.times, t)
        s.values = np.vstack([s.values, v[None, :]])

    # -- the extension input (aqx2d.ext) --------------------------------------

    def extension_or_new(self) -> Extension:
        """The model's extension, made empty first when it has none."""
        if self.extension is None:
            self.extension = Extension()
        return self.extension

    def group_number(self, group: Union[int, str]) -> int:
        """The number of a head-dependent group given by number or by name."""
        ext = self.extension
        hd = ext.boundaries if ext is not None else None
        if isinstance(group, str):
            for number, name in (ext.group_names.items() if ext is not None else ()):
                if name == group:
                    return number
            known = ", ".join(ext.group_names.values()) if ext is not None and ext.group_names else "none"
            raise ToolError(f"head-dependent group {group!r}: no group of that name; the named groups are {known}")
        g = _integer(group, "head-dependent group")
        if hd is None or g not in set(hd.groups.tolist()):
            raise ToolError(f"head-dependent group {g}: no entry of the model is in it")
        return g

    def add_head_dependent(self, kind: str, nodes: Sequence[int], conductance, reference, bottom=None,
                           group: Optional[int] = None, name: Optional[str] = None,
                           maxout: Optional[int] = None) -> int:
        """Add head-dependent entries of one kind ("ghb", "river" or "drain")
        at ``nodes``: a conductance (one for all or one per node, zero or more),
        a reference head (stage, drain elevation or far-field head) held in
        every record of the series, and for a river the bottom of its bed.
        The entries form the group ``group`` (default: the next free number),
        named ``name``. Returns the group number."""
        if kind not in KIND_NUMBERS:
            raise ToolError(f"head-dependent kind {kind!r}: expected one of {', '.join(KIND_NUMBERS)}")
        k = _node_numbers(nodes, self.n, f"{kind} node")
        c = np.broadcast_to(np.asarray(conductance, dtype=np.float64), k.shape).copy()
        if not np.all(np.isfinite(c)) or np.any(c < 0):
            raise ToolError(f"{kind} conductance: must be finite and zero or more")
        ref = _finite(reference, f"{kind} reference head")
        bot = np.broadcast_to(np.asarray(ref if bottom is None else bottom, dtype=np.float64), k.shape).copy()
        if not np.all(np.isfinite(bot)):
            raise ToolError(f"{kind} bottom: must be finite")
        ext = self.extension_or_new()
        hd = ext.boundaries or HeadDependent(maxout=20, nodes=np.zeros(0, dtype=np.int64),
                                             kinds=np.zeros(0, dtype=np.int64), groups=np.zeros(0, dtype=np.int64),
                                             conductance=np.zeros(0), bottom=np.zeros(0), times=np.zeros(1),
                                             values=np.zeros((1, 0)))
        g = _integer(group, "group") if group is not None else int(hd.groups.max(initial=0)) + 1
        if not 1 <= g <= MAX_GROUP:
            raise ToolError(f"head-dependent group {g}: outside 1..{MAX_GROUP}")
        if hd.count + len(k) > MAX_HEAD_DEPENDENT:
            raise ToolError(f"{hd.count + len(k)} head-dependent entries: the simulator holds at most "
                            f"{MAX_HEAD_DEPENDENT}")
        if maxout is not None:
            hd.maxout = _integer(maxout, "MAXOUT")
            if hd.maxout < 1:
                raise ToolError(f"MAXOUT = {hd.maxout}: a step needs at least one solve")
        hd.nodes = np.concatenate([hd.nodes, k])
        hd.kinds = np.concatenate([hd.kinds, np.full(len(k), KIND_NUMBERS[kind], dtype=np.int64)])
        hd.groups = np.concatenate([hd.groups, np.full(len(k), g, dtype=np.int64)])
        hd.conductance = np.concatenate([hd.conductance, c])
        hd.bottom = np.concatenate([hd.bottom, bot])
        hd.values = np.hstack([hd.values, np.full((len(hd.times), len(k)), ref)])
        ext.boundaries = hd
        if name is not None:
            ext.group_names[g] = str(name)
        return g

    def scale_conductance(self, factor: float, group: Union[int, str, None] = None) -> None:
        """Multiply the conductances of a head-dependent group (by number or
        name), or of every entry; the factor must be zero or more."""
        f = _finite(factor, "conductance factor")
        if f < 0:
            raise ToolError(f"conductance factor {f!r}: must be zero or more")
        hd = self.extension.boundaries if self.extension is not None else None
        if hd is None:
            raise ToolError("the model has no head-dependent boundaries")
        mask = np.ones(hd.count, dtype=bool) if group is None else hd.groups == self.group_number(group)
        hd.conductance = np.where(mask, hd.conductance * f, hd.conductance)

    def set_recharge(self, rate: float, zone: Union[int, str, None] = None) -> None:
        """Set the recharge rate (length per time, positive into the aquifer)
        of one zone (by number or name), or of every zone, in every record of
        the recharge series; a model without recharge gets a series of one
        record, 0.0 in the other zones. The radial form takes no recharge."""
        v = _finite(rate, "recharge rate")
        if self.params.irad == 1:
            raise ToolError("recharge: the radial form (IRAD = 1) takes no areal recharge")
        ext = self.extension_or_new()
        if ext.recharge is None:
            ext.recharge = Recharge(times=np.zeros(1), values=np.zeros((1, self.nzone)))
        if zone is None:
            ext.recharge.values[:, :] = v
        else:
            ext.recharge.values[:, self.zone_number(zone) - 1] = v

    def set_stress_periods(self, on: Optional[bool]) -> None:
        """Ask for stress periods (steps that end at the series' record times
        and the output times) with True, for none with False; None leaves the
        keyword out."""
        if on is not None and not isinstance(on, bool):
            raise ToolError(f"stress periods: {on!r} is not True, False or None")
        self.extension_or_new().periods = on

    def set_unconfined(self, zone: Union[int, str], specific_yield: float) -> None:
        """Make a zone an unconfined layer of the given specific yield (> 0);
        the bottom (``set_bottom``) and the minimum thickness must be given too."""
        z = self.zone_number(zone)
        sy = _finite(specific_yield, f"zone {z} specific yield")
        if sy <= 0:
            raise ToolError(f"zone {z} specific yield = {sy!r}: must be positive")
        if self.params.irad == 1:
            raise ToolError("unconfined: the radial form (IRAD = 1) takes no unconfined layers")
        ext = self.extension_or_new()
        ext.unconfined[z] = sy
        if ext.minimum_thickness is None:
            ext.minimum_thickness = 0.01

    def set_bottom(self, bottom: Union[float, Sequence[float]]) -> None:
        """The bottom elevation of the unconfined layers: one value for every node, or N values."""
        a = np.asarray(bottom, dtype=np.float64)
        if a.ndim == 0:
            value: Union[float, np.ndarray] = _finite(float(a), "bottom")
        elif a.shape != (self.n,) or not np.all(np.isfinite(a)):
            raise ToolError(f"bottom: {a.size} values given, {self.n} finite values expected (or one for all)")
        else:
            value = a.copy()
        self.extension_or_new().bottom = value

    def needs_large_capacity(self) -> bool:
        """True when a count of the model is beyond the ordinary capacity
        limits but within those of the large capacity (aqx2d --capacity large)."""
        return large_capacity_needed(_capacity_counts(self))


# ---------------------------------------------------------------------------
# Reading


def _read_model(directory: str) -> Model:
    fs = read_file_list(directory)
    for unit in INPUT_UNITS:  # the simulator opens every input file before it reads any
        path = fs.path(unit)
        if not os.path.isfile(path):
            what = "is a directory, not a file" if os.path.isdir(path) else "no such file"
            raise ToolError(f"{fs.role(unit)} {path}: {what}")
    for unit in OUTPUT_UNITS:  # the simulator creates its output files before it reads any input
        if unit not in fs.names:
            continue
        parent = os.path.dirname(fs.path(unit))
        if parent and not os.path.isdir(parent):
            raise ToolError(f"{fs.role(unit)} {fs.path(unit)}: cannot create the output file: its directory "
                            f"{parent} does not exist")
    params = read_run_parameters(fs.path(RUN_PARAMETERS), fs.role(RUN_PARAMETERS))
    mesh = _read_mesh_file(fs.path(MESH), fs.role(MESH), echo_only=params.iprt1 == 3)
    files = FileList(flag=fs.flag, names={u: fs.names[u] for u in fs.names if u in LISTED_UNITS or fs.flag == 0})

    def run_end() -> Optional[float]:
        """The time of the last step, None when the steps never reach TMAX."""
        try:
            return step_schedule(params.deltat, params.dtmax, params.tmax, params.dtmaga, params.dtmagm).end
        except ToolError:
            return None  # the simulator refuses such a model before it reads any series

    def steady() -> bool:
        return params.deltat >= STEADY_STATE_THRESHOLD

    parts: Dict[int, Callable] = {
        INITIAL_HEADS: lambda r: _read_uniform_or_per_entry(r, mesh.n, "HEADS_PER_NODE, ECHO_HEADS", "initial head"),
        ZONES: lambda r: _read_zones(r, mesh.nzone),
        DIRICHLET_NODES: lambda r: (lambda nodes: _read_series(r, "dirichlet", nodes, run_end, steady))(
            _read_node_list(r, "NP", MAX_DIRICHLET)),
        NEUMANN_NODES: lambda r: (lambda nodes: _read_series(r, "neumann", nodes, run_end, steady))(
            _read_node_list(r, "NQ", MAX_NEUMANN)),
        THICKNESS: lambda r: _read_uniform_or_per_entry(r, mesh.nt, "THICKNESS_PER_ELEMENT, ECHO_THICKNESS",
                                                        "thickness"),
    }
    results, unread = {}, {}
    for unit in (INITIAL_HEADS, ZONES, DIRICHLET_NODES, NEUMANN_NODES, THICKNESS):  # the simulator's order
        r = FreeFormatReader(fs.path(unit), fs.role(unit))
        try:
            results[unit] = parts[unit](r)
        except ToolError:
            if params.iprt1 != 3:
                raise
            with open(fs.path(unit), "rb") as f:  # an echo-only run never reads it: kept byte for byte
                unread[unit] = f.read().decode("latin-1")
    heads, heads_flags = results.get(INITIAL_HEADS, (np.zeros(mesh.n), (0, 0)))
    kx, ky, ss = results.get(ZONES, (np.zeros(mesh.nzone),) * 3)
    thickness, thickness_flags = results.get(THICKNESS, (np.zeros(mesh.nt), (0, 0)))
    model = Model(params=params, mesh=mesh, kx=kx, ky=ky, ss=ss, initial_heads=heads, thickness=thickness,
                  dirichlet=results.get(DIRICHLET_NODES, _empty_series("dirichlet")),
                  neumann=results.get(NEUMANN_NODES, _empty_series("neumann")),
                  heads_flags=heads_flags, thickness_flags=thickness_flags, files=files, unread=unread,
                  source=directory)
    model.extension = read_extension(directory, mesh.n, mesh.nzone, run_end)
    names_path = os.path.join(directory, NAMES_FILE)
    if os.path.exists(names_path):
        model.zone_names, model.groups = read_names(names_path, model)
        if model.extension is not None:
            model.extension.group_names = read_group_names(names_path)
    return model


# ---------------------------------------------------------------------------
# Writing


def _safe_name(name: str) -> bool:
    """A name a written model can keep: relative, inside the directory, no longer than a list line holds."""
    if not name or len(name) > NAME_WIDTH or os.path.isabs(name) or name != name.strip():
        return False
    parts = name.replace("\\", "/").split("/")
    return ".." not in parts and all(parts)


def _file_names(model: Model) -> Dict[int, str]:
    """The name of every unit in the written file list: the model's own names
    where they are safe and every input file has one of its own."""
    listed = [u for u in LISTED_UNITS] + ([STEP_LOG] if model.files.flag == 0 else [])
    names: Dict[int, str] = {}
    for unit in listed:
        own = model.files.names.get(unit, "")
        names[unit] = own if _safe_name(own) else DEFAULT_NAMES[unit]
    taken: Dict[str, int] = {}
    for unit in listed:
        key = os.path.normpath(names[unit])
        if key in taken and (unit in INPUT_UNITS or taken[key] in INPUT_UNITS):
            fresh = DEFAULT_NAMES[unit]
            k = 1
            while os.path.normpath(fresh) in taken:
                k += 1
                fresh = f"{k}_{DEFAULT_NAMES[unit]}"
            names[unit] = fresh
            key = os.path.normpath(fresh)
        taken.setdefault(key, unit)
    return names


# A name with one of these would shift the file list or mislead a terminal.
_CONTROL = re.compile("[\x00-\x1f\x7f-\x9f]")
def extension_names(ext: Extension, listed) -> Dict[int, str]:
    """The name of the keyword file and of every file its lines name: the
    extension's own names where they are safe and clash with no file of the
    file list, else the default names."""
    taken = {os.path.normpath(n) for n in listed} | {FILE_LIST_NAME, NAMES_FILE, EXTENSION_NAME}
    out = {EXTENSION: EXTENSION_NAME}
    for unit in (HEAD_DEPENDENT, RECHARGE, BOTTOMS, EXTENSION_BUDGET_LOG):
        own = ext.names.get(unit, "")
        pick = own if _safe_name(own) and os.path.normpath(own) not in taken else DEFAULT_NAMES[unit]
        k = 1
        while os.path.normpath(pick) in taken:
            k += 1
            pick = f"{k}_{DEFAULT_NAMES[unit]}"
        out[unit] = pick
        taken.add(os.path.normpath(pick))
    return out


def _write_model(model: Model, directory: str) -> str:
    if os.path.exists(directory) and not os.path.isdir(directory):
        raise ToolError(f"{directory}: exists and is not a directory")
    names = _file_names(model)
    for unit in sorted(names):
        if _CONTROL.search(names[unit]):
            raise ToolError(f"unit {unit}: the file name \"{shown(names[unit])}\" holds a control character; "
                            "the file list takes one plain name per line")
    os.makedirs(directory, exist_ok=True)
    contents = {
        RUN_PARAMETERS: run_parameters_text(model.params),
        MESH: mesh_text(model.mesh),
        DIRICHLET_NODES: series_text(model.dirichlet),
        NEUMANN_NODES: series_text(model.neumann),
        ZONES: zones_text(model),
        INITIAL_HEADS: _uniform_or_per_entry_text(model.initial_heads, model.heads_flags, "HEADS_PER_NODE ECHO_HEADS"),
        THICKNESS: _uniform_or_per_entry_text(model.thickness, model.thickness_flags,
                                       "THICKNESS_PER_ELEMENT ECHO_THICKNESS"),
    }
    contents.update(model.unread)
    listed = [u for u in LISTED_UNITS] + ([STEP_LOG] if model.files.flag == 0 else [])
    file_list = f"{model.files.flag:6d}\n" + "".join(names[u] + "\n" for u in listed)
    if len(f"{model.files.flag:6d}") > 6:
        raise ToolError(f"file list flag {model.files.flag}: does not fit its six columns")
    for unit in INPUT_UNITS:  # input files in subdirectories need their directory; the run
        parent = os.path.dirname(os.path.join(directory, names[unit]))  # creates no output directory
        os.makedirs(parent, exist_ok=True)
    for unit, text in contents.items():
        _write_text(os.path.join(directory, names[unit]), text)
    _write_text(os.path.join(directory, FILE_LIST_NAME), file_list)
    ext_path = os.path.join(directory, EXTENSION_NAME)
    if model.extension is not None:
        ext_names = extension_names(model.extension, names.values())
        for unit, text in extension_texts(model.extension, ext_names).items():
            _write_text(os.path.join(directory, ext_names[unit]), text)
    elif os.path.exists(ext_path):
        os.remove(ext_path)  # the run would take an earlier model's extension for this one's
    names_path = os.path.join(directory, NAMES_FILE)
    if model.zone_names or model.groups or (model.extension is not None and model.extension.group_names):
        with open(names_path, "w", encoding="utf-8", newline="\n") as f:
            f.write(names_text(model))
    return directory


# ---------------------------------------------------------------------------
# Checks


def _finite(value, what: str) -> float:
    try:
        v = float(value)
    except (TypeError, ValueError):
        raise ToolError(f"{what}: {value!r} is not a number") from None
    if not math.isfinite(v):
        raise ToolError(f"{what}: {value!r} is not a finite number")
    return v


def _integer(value, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        if isinstance(value, (float, np.floating)) and float(value).is_integer():
            value = int(value)
        else:
            raise ToolError(f"{what}: {value!r} is not an integer")
    v = int(value)
    if not INT32_MIN <= v <= INT32_MAX:
        raise ToolError(f"{what}: {v} is beyond the 32-bit integers")
    return v


def _node_numbers(nodes, n: int, what: str) -> np.ndarray:
    k = np.array([_integer(v, what) for v in np.atleast_1d(np.asarray(nodes, dtype=object)).tolist()],
                 dtype=np.int64) if np.size(nodes) else np.zeros(0, dtype=np.int64)
    bad = k[(k < 1) | (k > n)]
    if len(bad):
        raise ToolError(f"{what} {int(bad[0])}: outside 1..N = {n}")
    return k


def _check_series_times(t: np.ndarray, kind: str) -> None:
    if not np.all(np.isfinite(t)):
        raise ToolError(f"{kind} series: the times must be finite numbers")
    if len(t) > 1 and np.any(np.diff(t) <= 0):
        k = int(np.nonzero(np.diff(t) <= 0)[0][0])
        raise ToolError(f"{kind} series: record {k + 2} at time {t[k + 1]!r} does not follow record {k + 1} "
                        f"at {t[k]!r}; the times must increase")
    if len(t) > 1 and np.any(t[1:] >= STEADY_STATE_THRESHOLD):
        raise ToolError(f"{kind} series: a time of 1.0E10 or more after the first record ends the series")


def signed_area(x: np.ndarray, y: np.ndarray, c: np.ndarray) -> np.ndarray:
    """The simulator's signed area of each triangle (0-based node rows c),
    operation for operation: both sums from 0.0 over the cyclic triples
    (1,2,3), (2,3,1), (3,1,2), then (s1 - s2) * 0.5. Its exact zero is the
    simulator's zero area."""
    s1 = np.zeros(len(c))
    s2 = np.zeros(len(c))
    for i, j, k in ((0, 1, 2), (1, 2, 0), (2, 0, 1)):
        s1 = s1 + x[c[:, i]] * y[c[:, j]]
        s2 = s2 + x[c[:, i]] * y[c[:, k]]
    return (s1 - s2) * 0.5


def row_lengths(triangles0: np.ndarray, n: int) -> np.ndarray:
    """Terms of each matrix row: 1 + the neighbours with a larger number (0-based corners)."""
    t = np.asarray(triangles0, dtype=np.int64)
    if len(t) == 0:
        return np.ones(n, dtype=np.int64)
    pairs = np.sort(np.concatenate([t[:, [0, 1]], t[:, [0, 2]], t[:, [1, 2]]]), axis=1)
    pairs = pairs[pairs[:, 0] != pairs[:, 1]]
    edges = np.unique(pairs[:, 0] * np.int64(n) + pairs[:, 1])  # each edge once
    return 1 + np.bincount(edges // n, minlength=n)


def large_capacity_needed(counts: Dict[str, tuple]) -> bool:
    """True when some count (name -> (count, ordinary limit)) is beyond its
    ordinary limit and every such count is within the large capacity's."""
    over = [k for k, (v, limit) in counts.items() if v > limit]
    return bool(over) and all(k in LARGE_LIMITS and counts[k][0] <= LARGE_LIMITS[k] for k in over)


def _capacity_counts(m: Model) -> Dict[str, tuple]:
    """Each count of the model the capacity check takes, with its ordinary limit."""
    p, mesh = m.params, m.mesh
    return {"NPRT": (p.nprt, MAX_OUTPUT_TIMES), "NT": (mesh.nt, MAX_TRIANGLES), "NZONE": (mesh.nzone, MAX_ZONES),
            "NR": (p.nr, MAX_OUTPUT_NODES), "N x N1": (mesh.n * mesh.n1, MAX_PATTERN),
            "NP": (m.dirichlet.count, MAX_DIRICHLET), "NQ": (m.neumann.count, MAX_NEUMANN), "N": (mesh.n, MAX_NODES)}


def _extension_problems(m: Model) -> List[str]:
    """What the model check refuses in the extension input."""
    ext, out = m.extension, []
    if ext is None:
        return out
    hd = ext.boundaries
    if hd is not None:
        shapes = [len(a) == hd.count for a in (hd.kinds, hd.groups, hd.conductance, hd.bottom)]
        if not all(shapes) or hd.values.shape != (len(hd.times), hd.count) or len(hd.times) == 0:
            return [f"the head-dependent entries need one kind, group, conductance and bottom each and a series "
                    f"of at least one record of {hd.count} values"]
        if hd.count > MAX_HEAD_DEPENDENT:
            out.append(f"NHD = {hd.count} is beyond the capacity ({MAX_HEAD_DEPENDENT})")
        if hd.maxout < 1:
            out.append(f"MAXOUT = {hd.maxout}: a step needs at least one solve")
        checks = [((hd.nodes < 1) | (hd.nodes > m.n), lambda i: f"node {int(hd.nodes[i])}, outside 1..N = {m.n}"),
                  (~np.isin(hd.kinds, list(HEAD_DEPENDENT_KINDS)), lambda i: f"kind {int(hd.kinds[i])}, not 1, 2 or 3"),
                  ((hd.groups < 1) | (hd.groups > MAX_GROUP), lambda i: f"group {int(hd.groups[i])}, outside 1..{MAX_GROUP}"),
                  (~(hd.conductance >= 0) | ~np.isfinite(hd.conductance),
                   lambda i: f"conductance {hd.conductance[i]!r}, negative or not finite")]
        for bad, say in checks:
            k = np.flatnonzero(bad)
            if len(k):
                out.append(f"head-dependent entry {k[0] + 1} has {say(int(k[0]))}")
    if ext.recharge is not None:
        rc = ext.recharge
        if rc.values.shape != (len(rc.times), m.nzone) or len(rc.times) == 0:
            out.append(f"the recharge series needs at least one record of NZONE = {m.nzone} rates")
        if m.params.irad == 1:
            out.append("a recharge file with IRAD = 1: the radial form takes no areal recharge")
    if ext.unconfined:
        bad = [z for z in ext.unconfined if not 1 <= z <= m.nzone]
        if bad:
            out.append(f"unconfined zone {bad[0]} is outside 1..NZONE = {m.nzone}")
        if any(not sy > 0 for sy in ext.unconfined.values()):
            out.append("an unconfined zone's specific yield is not positive")
        if ext.bottom is None or ext.minimum_thickness is None:
            out.append("unconfined layers need the bottom and the minimum thickness")
        if m.params.irad == 1:
            out.append("unconfined layers with IRAD = 1: the radial form takes none")
    return out


def _problems(m: Model) -> List[str]:
    """What stops the simulator on this model, each in a few words."""
    if m.params.iprt1 == 3:
        return []  # the echo-only run ends before the capacity and model checks
    out: List[str] = []
    p, mesh = m.params, m.mesh
    large = m.needs_large_capacity()
    for name, (v, limit) in _capacity_counts(m).items():
        limit = LARGE_LIMITS.get(name, limit) if large else limit
        if v > limit:
            out.append(f"{name} = {v} is beyond the capacity ({limit})")
    if mesh.n < 1:
        out.append("the mesh has no nodes")
    shapes = [("kx", m.kx, mesh.nzone), ("ky", m.ky, mesh.nzone), ("ss", m.ss, mesh.nzone),
              ("initial_heads", m.initial_heads, mesh.n), ("thickness", m.thickness, mesh.nt),
              ("mesh.y", mesh.y, mesh.n), ("mesh.zones", mesh.zones, mesh.nt)]
    out += [f"{name} has {len(a)} entries, {want} expected" for name, a, want in shapes if len(a) != want]
    for s in (m.dirichlet, m.neumann):
        if (s.records != len(s.times) or len(s.times) == 0
                or any(b.shape not in ((s.count,), (1,)) for b in s.blocks())):
            out.append(f"the {s.kind} series needs at least one record of {s.count} values")
    if out:
        return out
    tri = mesh.triangles
    bad = np.nonzero(np.any((tri < 1) | (tri > mesh.n), axis=1))[0]
    if len(bad):
        out.append(f"triangle {bad[0] + 1} lists a node outside 1..N = {mesh.n}")
    else:
        twice = np.nonzero((tri[:, 0] == tri[:, 1]) | (tri[:, 0] == tri[:, 2]) | (tri[:, 1] == tri[:, 2]))[0]
        if len(twice):
            out.append(f"triangle {twice[0] + 1} lists a node twice")
        used = np.zeros(mesh.n, dtype=bool)
        used[(tri - 1).ravel()] = True
        if not used.all():
            out.append(f"node {int(np.nonzero(~used)[0][0]) + 1} belongs to no triangle")
        if len(tri):
            c = tri - 1
            x, y = mesh.x, mesh.y
            flat = np.nonzero(signed_area(x, y, c) == 0.0)[0]
            if len(flat):
                out.append(f"triangle {flat[0] + 1} has zero area")
            longest = int(row_lengths(c, mesh.n).max())
            if longest > mesh.n1:
                out.append(f"a matrix row needs {longest} terms, more than N1 = {mesh.n1}")
    zones = np.nonzero((mesh.zones < 1) | (mesh.zones > mesh.nzone))[0]
    if len(zones):
        out.append(f"triangle {zones[0] + 1} has zone {int(mesh.zones[zones[0]])}, outside 1..NZONE = {mesh.nzone}")
    for s, what in ((m.dirichlet, "Dirichlet"), (m.neumann, "Neumann")):
        k = np.nonzero((s.nodes < 1) | (s.nodes > mesh.n))[0]
        if len(k):
            out.append(f"{what} node {int(s.nodes[k[0]])} (entry {k[0] + 1}) is outside 1..N = {mesh.n}")
    if m.dirichlet.count and len(np.unique(m.dirichlet.nodes)) < m.dirichlet.count:
        values, counts = np.unique(m.dirichlet.nodes, return_counts=True)
        out.append(f"Dirichlet node {int(values[counts > 1][0])} is listed twice")
    k = np.nonzero((p.output_nodes < 1) | (p.output_nodes > mesh.n))[0]
    if len(k):
        out.append(f"output node {int(p.output_nodes[k[0]])} is outside 1..N = {mesh.n}")
    out += _extension_problems(m)
    try:
        m.schedule()
    except ToolError as err:
        out.append(str(err))
    return out
