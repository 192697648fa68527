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
import json
import math
import os
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np

from .errors import ToolError
from .fnames import FILE_LIST_NAME, LISTED_UNITS, UNIT_ROLES, read_file_list
from .freeformat import INT32_MAX, INT32_MIN, FreeFormatReader
from .steps import STEADY_STATE_THRESHOLD, StepSchedule, step_schedule

# Capacity limits of the simulator; each count may reach its limit.
MAX_NODES = 100000
MAX_TRIANGLES = 700000
MAX_ZONES = 340
MAX_OUTPUT_TIMES = 100
MAX_OUTPUT_NODES = 100
MAX_PATTERN = 3000000  # N x N1
MAX_DIRICHLET = 10000
MAX_NEUMANN = 10000

INPUT_UNITS = (5, 8, 9, 10, 11, 12, 13)
OUTPUT_UNITS = (6, 15, 21, 36, 40, 41, 42, 51, 52, 4)
# Names a written model gives a file whose own name cannot be kept.
DEFAULT_NAMES = {
    5: "run.par", 8: "mesh.grd", 9: "dirichlet.bc", 10: "neumann.bc", 11: "zones.mat", 12: "heads.ini",
    13: "thickness.dat", 6: "listing.out", 15: "grid.out", 21: "balance.log", 36: "flux.log",
    40: "heads.out", 41: "nodal_vel.out", 42: "elem_heads.out", 51: "elem_vel.out", 52: "spare.out",
    4: "steps.log",
}
NAME_WIDTH = 30

NAMES_FILE = "aqx2d.names.json"
NAMES_FORMAT = "aqx2d-names 1"
KINDS = ("dirichlet", "neumann")

# Run parameters by name, with their kind: (i)nteger or (r)eal.
PARAMETERS = {
    "iprt1": "i", "tetaf": "r", "lump": "i", "irad": "i", "itmxcg": "i", "tolcg": "r", "deltat": "r",
    "dtmax": "r", "tmax": "r", "dtmaga": "r", "dtmagm": "r", "iprt": "i",
}


@dataclass
class Mesh:
    """Nodes, triangles and the zone of each triangle (unit 8)."""

    nzone: int
    n1: int  # slots per matrix row reserved while the pattern is built
    x: np.ndarray  # (N,) node coordinates
    y: np.ndarray
    triangles: np.ndarray  # (NT, 3) node numbers from 1
    zones: np.ndarray  # (NT,) zone numbers from 1

    @property
    def n(self) -> int:
        """N, the number of nodes."""
        return len(self.x)

    @property
    def nt(self) -> int:
        """NT, the number of triangles."""
        return len(self.zones)

    def corners(self) -> np.ndarray:
        """Triangle corners as 0-based node indices."""
        return self.triangles - 1


@dataclass
class RunParameters:
    """The run parameters (unit 5), named as the listing's echo names them."""

    iprt1: int = 0
    tetaf: float = 1.0
    lump: int = 1
    irad: int = 0
    itmxcg: int = 1000
    tolcg: float = 1e-12
    deltat: float = 1.0
    dtmax: float = 1.0
    tmax: float = 1.0
    dtmaga: float = 0.0
    dtmagm: float = 1.0
    iprt: int = 1
    output_times: np.ndarray = field(default_factory=lambda: np.zeros(0))
    output_nodes: np.ndarray = field(default_factory=lambda: np.zeros(0, dtype=np.int64))

    @property
    def steady(self) -> bool:
        """True for a single steady-state solve (DELTAT of 1.0E10 or more)."""
        return self.deltat >= STEADY_STATE_THRESHOLD

    @property
    def nprt(self) -> int:
        """NPRT, the number of output times."""
        return len(self.output_times)

    @property
    def nr(self) -> int:
        """NR, the number of partial-output nodes."""
        return len(self.output_nodes)


@dataclass
class BoundarySeries:
    """The nodes of one boundary kind and their time series (unit 9 or 10).

    ``values[k]`` holds the values of record k in node-list order. ``tail`` is
    the text after the last record taken, kept as it stands: from a time of
    1.0E10 or more on (the series ends there), or records the run never
    reaches.
    """

    kind: str  # "dirichlet" or "neumann"
    nodes: np.ndarray  # (COUNT,) node numbers from 1
    times: np.ndarray  # (K,)
    values: np.ndarray  # (K, COUNT)
    tail: str = ""

    @property
    def count(self) -> int:
        """NP or NQ, the number of nodes of the list."""
        return len(self.nodes)


@dataclass
class Group:
    """A named set of boundary nodes (from the names file)."""

    name: str
    kind: str  # "dirichlet" or "neumann"
    nodes: np.ndarray  # node numbers from 1


@dataclass
class FileList:
    """The file list: its flag and the name of each unit as listed."""

    flag: int = 0
    names: Dict[int, str] = field(default_factory=lambda: dict(DEFAULT_NAMES))


def _defaults_or(names: Optional[Dict[int, str]]) -> FileList:
    return FileList(0, dict(names or DEFAULT_NAMES))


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

    def schedule(self) -> StepSchedule:
        """The steps of the run, computed as the time loop's step control computes them."""
        p = self.params
        return step_schedule(p.deltat, p.dtmax, p.tmax, p.dtmaga, p.dtmagm)

    # -- checks ---------------------------------------------------------------

    def check(self) -> None:
        """Refuse a model the simulator would stop on: counts beyond the
        capacity limits, node or zone numbers out of range, a node twice in a
        triangle or in the Dirichlet list, a node in no triangle, a matrix row
        longer than N1, or a step control that never reaches TMAX."""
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


# ---------------------------------------------------------------------------
# Reading


def _where(r: FreeFormatReader) -> str:
    """The file and the line of the read just made."""
    return f"{r.name} {r.path}, line {r.next_line}"


def _count(r: FreeFormatReader, name: str, value: int, lowest: int, limit: Optional[int]) -> int:
    if value < lowest:
        raise ToolError(f"{_where(r)}: {name} = {value}; the simulator needs {name} >= {lowest}")
    if limit is not None and value > limit:
        raise ToolError(f"{_where(r)}: {name} = {value} is beyond the simulator's capacity ({limit})")
    return value


def read_run_parameters(path, name: str = "run parameters file (unit 5)") -> RunParameters:
    """The run parameters (unit 5), read by the simulator's eight reads."""
    r = FreeFormatReader(path, name)
    (iprt1,) = r.read("i", "IPRT1", [0])
    tetaf, lump, irad = r.read("rii", "TETAF, LUMP, IRAD", [0.0, 0, 0])
    itmxcg, tolcg = r.read("ir", "ITMXCG, TOLCG", [0, 0.0])
    deltat, dtmax, tmax = r.read("rrr", "DELTAT, DTMAX, TMAX", [0.0, 0.0, 0.0])
    dtmaga, dtmagm = r.read("rr", "DTMAGA, DTMAGM", [0.0, 0.0])
    rd = r.begin("IPRT, NPRT and the output times")
    iprt = rd.next("i", 0)
    nprt = rd.next("i", 0)
    if nprt > MAX_OUTPUT_TIMES or nprt < 0:
        rd.finish()
        _count(r, "NPRT", nprt, 0, MAX_OUTPUT_TIMES)
    times = [rd.next("r", 0.0) for _ in range(nprt)]
    rd.finish()
    (nr,) = r.read("i", "NR", [0])
    _count(r, "NR", nr, 0, MAX_OUTPUT_NODES)
    nodes = r.read_array(nr, "i", "the partial-output nodes") if nr > 0 else np.zeros(0, dtype=np.int64)
    return RunParameters(iprt1=iprt1, tetaf=tetaf, lump=lump, irad=irad, itmxcg=itmxcg, tolcg=tolcg,
                         deltat=deltat, dtmax=dtmax, tmax=tmax, dtmaga=dtmaga, dtmagm=dtmagm, iprt=iprt,
                         output_times=np.array(times, dtype=np.float64), output_nodes=nodes)


def _read_mesh_file(path, name: str) -> Mesh:
    r = FreeFormatReader(path, name)
    nzone, n1 = r.read("ii", "NZONE, N1", [0, 0])
    _count(r, "NZONE", nzone, 0, MAX_ZONES)
    n, nt = r.read("ii", "N, NT", [0, 0])
    _count(r, "N", n, 1, MAX_NODES)
    _count(r, "NT", nt, 0, MAX_TRIANGLES)
    el = r.read_array(4 * nt, "i", "the triangles").reshape(nt, 4)
    xy = r.read_array(2 * n, "r", "the node coordinates").reshape(n, 2)
    return Mesh(nzone=nzone, n1=n1, x=xy[:, 0].copy(), y=xy[:, 1].copy(),
                triangles=el[:, :3].copy(), zones=el[:, 3].copy())


def _read_uniform_or_per_entry(r: FreeFormatReader, count: int, flag_names: str, what: str):
    per_entry, echo = r.read("ii", flag_names, [0, 0])
    if per_entry == 0:
        (value,) = r.read("r", f"the uniform {what}", [0.0])
        return np.full(count, value), (per_entry, echo)
    return r.read_array(count, "r", f"the {what} of each entry"), (per_entry, echo)


def _read_zones(r: FreeFormatReader, nzone: int):
    kx, ky, ss = np.zeros(nzone), np.zeros(nzone), np.zeros(nzone)
    for z in range(nzone):
        kx[z], ky[z], ss[z] = r.read("rrr", f"KX, KY, SS of zone {z + 1}", [0.0, 0.0, 0.0])
    return kx, ky, ss


def _read_node_list(r: FreeFormatReader, count_name: str, limit: int) -> np.ndarray:
    (count,) = r.read("i", count_name, [0])
    _count(r, count_name, count, 0, limit)
    if count == 0:
        return np.zeros(0, dtype=np.int64)
    return r.read_array(count, "i", "the node numbers")


def _read_series(r: FreeFormatReader, kind: str, nodes: np.ndarray,
                 run_end: Callable[[], Optional[float]]) -> BoundarySeries:
    """The records after the node list, as far as the run reads them: to the
    end of the file, or to a time of 1.0E10 or more after the first record.
    A record that does not read is an error when the run reaches it, and is
    kept as text with the rest of the file when the run ends before it."""
    count = len(nodes)
    times, values = [], []
    t = 0.0
    current = np.zeros(count)
    tail = ""
    while True:
        start = r.next_line
        k = len(times)
        try:
            rd = r.begin(f"the time of series record {k + 1}", end_ok=k > 0)
            t = rd.next("r", t)
            if not rd.finish():
                break  # the end of the file ends the series
            if k > 0 and t >= STEADY_STATE_THRESHOLD:
                r.next_line = start
                tail = r.rest()
                break
            current = r.read_array(count, "r", f"the values of series record {k + 1}", start=current)
        except ToolError:
            end = run_end() if k > 0 else None
            if end is None or end > times[-1]:
                raise
            r.next_line = start  # the run never reads this record
            tail = r.rest()
            break
        times.append(t)
        values.append(current.copy())
    return BoundarySeries(kind=kind, nodes=nodes, times=np.array(times, dtype=np.float64),
                          values=np.array(values, dtype=np.float64).reshape(len(times), count), tail=tail)


def _empty_series(kind: str) -> BoundarySeries:
    return BoundarySeries(kind=kind, nodes=np.zeros(0, dtype=np.int64), times=np.zeros(1), values=np.zeros((1, 0)))


def _read_model(directory: str) -> Model:
    fs = read_file_list(directory)
    for unit in INPUT_UNITS:  # the simulator opens every input file before it reads any
        path = fs.path(unit)
        if not os.path.isfile(path):
            what = "is a directory, not a file" if os.path.isdir(path) else "no such file"
            raise ToolError(f"{fs.role(unit)} {path}: {what}")
    params = read_run_parameters(fs.path(5), fs.role(5))
    mesh = _read_mesh_file(fs.path(8), fs.role(8))
    files = FileList(flag=fs.flag, names={u: fs.names[u] for u in fs.names if u in LISTED_UNITS or fs.flag == 0})

    def run_end() -> Optional[float]:
        """The time of the last step, None when the steps never reach TMAX."""
        try:
            return step_schedule(params.deltat, params.dtmax, params.tmax, params.dtmaga, params.dtmagm).end
        except ToolError:
            return None  # the simulator refuses such a model before it reads any series

    parts: Dict[int, Callable] = {
        12: lambda r: _read_uniform_or_per_entry(r, mesh.n, "HEADS_PER_NODE, ECHO_HEADS", "initial head"),
        11: lambda r: _read_zones(r, mesh.nzone),
        9: lambda r: (lambda nodes: _read_series(r, "dirichlet", nodes, run_end))(
            _read_node_list(r, "NP", MAX_DIRICHLET)),
        10: lambda r: (lambda nodes: _read_series(r, "neumann", nodes, run_end))(
            _read_node_list(r, "NQ", MAX_NEUMANN)),
        13: lambda r: _read_uniform_or_per_entry(r, mesh.nt, "THICKNESS_PER_ELEMENT, ECHO_THICKNESS", "thickness"),
    }
    results, unread = {}, {}
    for unit in (12, 11, 9, 10, 13):  # the simulator's order
        r = FreeFormatReader(fs.path(unit), fs.role(unit))
        try:
            results[unit] = parts[unit](r)
        except ToolError:
            if params.iprt1 != 3:
                raise
            with open(fs.path(unit), "rb") as f:  # an echo-only run never reads it: kept byte for byte
                unread[unit] = f.read().decode("latin-1")
    heads, heads_flags = results.get(12, (np.zeros(mesh.n), (0, 0)))
    kx, ky, ss = results.get(11, (np.zeros(mesh.nzone),) * 3)
    thickness, thickness_flags = results.get(13, (np.zeros(mesh.nt), (0, 0)))
    model = Model(params=params, mesh=mesh, kx=kx, ky=ky, ss=ss, initial_heads=heads, thickness=thickness,
                  dirichlet=results.get(9, _empty_series("dirichlet")),
                  neumann=results.get(10, _empty_series("neumann")),
                  heads_flags=heads_flags, thickness_flags=thickness_flags, files=files, unread=unread,
                  source=directory)
    names_path = os.path.join(directory, NAMES_FILE)
    if os.path.exists(names_path):
        model.zone_names, model.groups = read_names(names_path, model)
    return model


def read_names(path, model: Optional[Model] = None) -> Tuple[Dict[int, str], List[Group]]:
    """The names file: (zone names by number, boundary groups), checked
    against the model's zone and node numbers when a model is given."""
    try:
        with open(path, "r", encoding="utf-8") as f:
            data = json.load(f)
    except (ValueError, UnicodeDecodeError) as err:
        raise ToolError(f"names file {path}: not readable as JSON ({err})") from None
    except OSError as err:
        raise ToolError(f"names file {path}: cannot read it ({err.strerror})") from None
    if not isinstance(data, dict) or data.get("format") != NAMES_FORMAT:
        raise ToolError(f"names file {path}: \"format\" must be {NAMES_FORMAT!r}")
    zone_names: Dict[int, str] = {}
    for k, z in enumerate(data.get("zones", [])):
        if not (isinstance(z, dict) and isinstance(z.get("number"), int) and isinstance(z.get("name"), str)):
            raise ToolError(f"names file {path}: zone entry {k + 1} needs an integer \"number\" and a \"name\"")
        if model is not None and not 1 <= z["number"] <= model.nzone:
            raise ToolError(f"names file {path}: zone {z['number']} ({z['name']}) is outside 1..NZONE = {model.nzone}")
        zone_names[z["number"]] = z["name"]
    groups: List[Group] = []
    for k, g in enumerate(data.get("groups", [])):
        if not (isinstance(g, dict) and isinstance(g.get("name"), str) and g.get("kind") in KINDS
                and isinstance(g.get("nodes"), list) and all(isinstance(v, int) for v in g["nodes"])):
            raise ToolError(f"names file {path}: group entry {k + 1} needs a \"name\", a \"kind\" "
                            "(dirichlet or neumann) and a list of node numbers")
        nodes = np.array(g["nodes"], dtype=np.int64)
        if model is not None and len(nodes) and (nodes.min() < 1 or nodes.max() > model.n):
            raise ToolError(f"names file {path}: group {g['name']} lists a node outside 1..N = {model.n}")
        groups.append(Group(name=g["name"], kind=g["kind"], nodes=nodes))
    return zone_names, groups


# The readers the commands use for one file at a time.


def read_mesh(path, name: str = "mesh file") -> Mesh:
    """Read a unit-8 mesh: NZONE N1 / N NT / the triangles / the coordinates.

    Checks what the tools rely on: counts within the limits, node numbers in 1..N.
    """
    mesh = _read_mesh_file(path, name)
    bad = np.nonzero((mesh.triangles < 1) | (mesh.triangles > mesh.n))
    if len(bad[0]):
        e = int(bad[0][0])
        raise ToolError(f"{name} {path}: triangle {e + 1} lists node {int(mesh.triangles[e, bad[1][0]])}, "
                        f"outside 1..{mesh.n}")
    return mesh


def read_thickness(path, nt: int, name: str = "thickness file") -> np.ndarray:
    """Layer thickness per triangle (NT values), uniform or one per triangle."""
    return _read_uniform_or_per_entry(FreeFormatReader(path, name), nt,
                                      "THICKNESS_PER_ELEMENT, ECHO_THICKNESS", "thickness")[0]


def read_node_list(path, name: str, count_name: str) -> np.ndarray:
    """The node numbers at the top of a boundary file (unit 9 or 10)."""
    return _read_node_list(FreeFormatReader(path, name), count_name, None)


# ---------------------------------------------------------------------------
# Writing


def real(v: float) -> str:
    """A real as the shortest text that reads back as the same double."""
    return repr(float(v))


def _lines(values: Sequence, per_line: int, fmt: Callable = str) -> List[str]:
    items = [fmt(v) for v in values]
    return [" ".join(items[i:i + per_line]) for i in range(0, len(items), per_line)]


def _noted(lines: List[str], note: str) -> List[str]:
    """A read's lines with a note after its last value (the rest of a read's
    last record is never read)."""
    if not lines:
        return lines
    return lines[:-1] + [f"{lines[-1]}        {note}"]


def run_parameters_text(p: RunParameters) -> str:
    """The unit-5 file; each read starts on its own line, a note after its values."""
    rows = [
        _noted([f"{p.iprt1}"], "IPRT1: echo level of the listing"),
        _noted([f"{real(p.tetaf)} {p.lump} {p.irad}"], "TETAF LUMP IRAD: time weight, lumped storage, radial form"),
        _noted([f"{p.itmxcg} {real(p.tolcg)}"], "ITMXCG TOLCG: solver iteration limit and tolerance"),
        _noted([f"{real(p.deltat)} {real(p.dtmax)} {real(p.tmax)}"],
               "DELTAT DTMAX TMAX: first step (1.0E10 or more: steady state), largest step, end time"),
        _noted([f"{real(p.dtmaga)} {real(p.dtmagm)}"], "DTMAGA DTMAGM: next step = DTMAGM * step + DTMAGA"),
        _noted([f"{p.iprt} {p.nprt}"] + _lines(p.output_times.tolist(), 5, real),
               "IPRT NPRT and the output times"),
        _noted([f"{p.nr}"], "NR: partial-output nodes"),
    ]
    if p.nr:
        rows.append(_noted(_lines(p.output_nodes.tolist(), 10), "the partial-output nodes"))
    return "".join(line + "\n" for row in rows for line in row)


def mesh_text(mesh: Mesh) -> str:
    """The unit-8 file: counts, one triangle per line, one node per line."""
    lines = [f"{mesh.nzone} {mesh.n1}        NZONE N1", f"{mesh.n} {mesh.nt}        N NT"]
    el = np.column_stack([mesh.triangles, mesh.zones]).tolist()
    lines += [f"{a} {b} {c} {z}" for a, b, c, z in el] or [""]  # a read of no values takes one line
    lines += [f"{a!r} {b!r}" for a, b in zip(mesh.x.tolist(), mesh.y.tolist())]
    return "\n".join(lines) + "\n"


def _uniform_or_per_entry_text(values: np.ndarray, flags: tuple, flag_names: str) -> str:
    lines = [f"{flags[0]} {flags[1]}        {flag_names}"]
    if flags[0] == 0:
        lines.append(real(values[0]) if len(values) else "0.0")
    else:
        lines += list(map(repr, values.tolist())) or [""]
    return "\n".join(lines) + "\n"


def zones_text(model: Model) -> str:
    """The unit-11 file: KX KY SS of each zone, one zone per line."""
    rows = []
    for z in range(model.nzone):
        name = f" ({model.zone_names[z + 1]})" if z + 1 in model.zone_names else ""
        rows.append(f"{real(model.kx[z])} {real(model.ky[z])} {real(model.ss[z])}        zone {z + 1}{name}: KX KY SS")
    return "".join(r + "\n" for r in rows)


def series_text(s: BoundarySeries) -> str:
    """A unit-9 or unit-10 file: the count, the nodes, then each record as a
    time line and value lines (an empty line when the list is empty)."""
    label = "NP: Dirichlet nodes" if s.kind == "dirichlet" else "NQ: Neumann nodes"
    lines = [f"{s.count}        {label}, then the series: a time line and the values of each record"]
    lines += _lines(s.nodes.tolist(), 10)
    for t, v in zip(s.times.tolist(), s.values.tolist()):
        lines.append(real(t))
        lines += _lines(v, 5, real) or [""]
    return "\n".join(lines) + "\n" + s.tail


def names_text(model: Model) -> str:
    """The names file of the model's zone names and groups."""
    data = {
        "format": NAMES_FORMAT,
        "zones": [{"number": k, "name": v} for k, v in sorted(model.zone_names.items())],
        "groups": [{"name": g.name, "kind": g.kind, "nodes": [int(k) for k in g.nodes]} for g in model.groups],
    }
    return json.dumps(data, ensure_ascii=False) + "\n"


def _safe_name(name: str) -> bool:
    """A name a written model can keep: relative, inside the directory, no longer than a list line holds."""
    if not name or len(name) > NAME_WIDTH or os.path.isabs(name) or name != name.strip():
        return False
    parts = name.replace("\\", "/").split("/")
    return ".." not in parts and all(parts)


def _file_names(model: Model) -> Dict[int, str]:
    """The name of every unit in the written file list: the model's own names
    where they are safe and every input file has one of its own."""
    listed = [u for u in LISTED_UNITS] + ([4] if model.files.flag == 0 else [])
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


def _write_model(model: Model, directory: str) -> str:
    if os.path.exists(directory) and not os.path.isdir(directory):
        raise ToolError(f"{directory}: exists and is not a directory")
    os.makedirs(directory, exist_ok=True)
    names = _file_names(model)
    contents = {
        5: run_parameters_text(model.params),
        8: mesh_text(model.mesh),
        9: series_text(model.dirichlet),
        10: series_text(model.neumann),
        11: zones_text(model),
        12: _uniform_or_per_entry_text(model.initial_heads, model.heads_flags, "HEADS_PER_NODE ECHO_HEADS"),
        13: _uniform_or_per_entry_text(model.thickness, model.thickness_flags,
                                       "THICKNESS_PER_ELEMENT ECHO_THICKNESS"),
    }
    contents.update(model.unread)
    listed = [u for u in LISTED_UNITS] + ([4] if model.files.flag == 0 else [])
    file_list = f"{model.files.flag:6d}\n" + "".join(names[u] + "\n" for u in listed)
    if len(f"{model.files.flag:6d}") > 6:
        raise ToolError(f"file list flag {model.files.flag}: does not fit its six columns")
    for unit in listed:  # output files in subdirectories need their directory
        parent = os.path.dirname(os.path.join(directory, names[unit]))
        os.makedirs(parent, exist_ok=True)
    for unit, text in contents.items():
        _write_text(os.path.join(directory, names[unit]), text)
    _write_text(os.path.join(directory, FILE_LIST_NAME), file_list)
    names_path = os.path.join(directory, NAMES_FILE)
    if model.zone_names or model.groups:
        with open(names_path, "w", encoding="utf-8", newline="\n") as f:
            f.write(names_text(model))
    return directory


def _write_text(path: str, text: str) -> None:
    try:
        with open(path, "w", encoding="latin-1", newline="\n") as f:
            f.write(text)
    except OSError as err:
        raise ToolError(f"{path}: cannot write it ({err.strerror})") from None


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


def row_lengths(triangles0: np.ndarray, n: int) -> np.ndarray:
    """Terms of each matrix row: 1 + the neighbours with a larger number (0-based corners)."""
    t = np.asarray(triangles0, dtype=np.int64)
    if len(t) == 0:
        return np.ones(n, dtype=np.int64)
    pairs = np.sort(np.concatenate([t[:, [0, 1]], t[:, [0, 2]], t[:, [1, 2]]]), axis=1)
    pairs = pairs[pairs[:, 0] != pairs[:, 1]]
    edges = np.unique(pairs[:, 0] * np.int64(n) + pairs[:, 1])  # each edge once
    return 1 + np.bincount(edges // n, minlength=n)


def _problems(m: Model) -> List[str]:
    """What stops the simulator on this model, each in a few words."""
    out: List[str] = []
    p, mesh = m.params, m.mesh
    limits = [("NPRT", p.nprt, MAX_OUTPUT_TIMES), ("NT", mesh.nt, MAX_TRIANGLES), ("NZONE", mesh.nzone, MAX_ZONES),
              ("NR", p.nr, MAX_OUTPUT_NODES), ("N x N1", mesh.n * mesh.n1, MAX_PATTERN),
              ("NP", m.dirichlet.count, MAX_DIRICHLET), ("NQ", m.neumann.count, MAX_NEUMANN),
              ("N", mesh.n, MAX_NODES)]
    out += [f"{name} = {v} is beyond the capacity ({limit})" for name, v, limit in limits if v > limit]
    if mesh.n < 1:
        out.append("the mesh has no nodes")
    shapes = [("kx", m.kx, mesh.nzone), ("ky", m.ky, mesh.nzone), ("ss", m.ss, mesh.nzone),
              ("initial_heads", m.initial_heads, mesh.n), ("thickness", m.thickness, mesh.nt),
              ("mesh.y", mesh.y, mesh.n), ("mesh.zones", mesh.zones, mesh.nt)]
    out += [f"{name} has {len(a)} entries, {want} expected" for name, a, want in shapes if len(a) != want]
    for s in (m.dirichlet, m.neumann):
        if s.values.shape != (len(s.times), s.count) or len(s.times) == 0:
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
            area2 = ((x[c[:, 1]] - x[c[:, 0]]) * (y[c[:, 2]] - y[c[:, 0]])
                     - (x[c[:, 2]] - x[c[:, 0]]) * (y[c[:, 1]] - y[c[:, 0]]))
            flat = np.nonzero(area2 == 0.0)[0]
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
    try:
        m.schedule()
    except ToolError as err:
        out.append(str(err))
    return out
