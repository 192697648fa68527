"""The text of the seven model input files and of the names file: the readers
with the simulator's own free-format reads, and the writers.

Reals are written as the shortest text that reads back as the same double.
The readers return the model's parts (``aqx2d_tools.model.data``); the whole
directory is read and written by ``Model`` through the file list.
"""

from __future__ import annotations

import json
from typing import TYPE_CHECKING, Callable, Dict, List, Optional, Sequence, Tuple

import numpy as np

from ..errors import ToolError
from ..model.data import (KINDS, MAX_NODES, MAX_OUTPUT_NODES, MAX_OUTPUT_TIMES, MAX_TRIANGLES, MAX_ZONES,
                          BoundarySeries, Group, Mesh, RunParameters)
from ..model.steps import STEADY_STATE_THRESHOLD
from .freeformat import FreeFormatReader

if TYPE_CHECKING:  # for the annotations only: the model assembles itself from these readers
    from ..model.model import Model

NAMES_FILE = "aqx2d.names.json"
NAMES_FORMAT = "aqx2d-names 1"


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
    # An echo-only run (IPRT1 = 3) ends before the capacity check: any count reads.
    echo_only = iprt1 == 3
    if (nprt > MAX_OUTPUT_TIMES and not echo_only) or nprt < 0:
        rd.finish()
        _count(r, "NPRT", nprt, 0, MAX_OUTPUT_TIMES)
    times = [rd.next("r", 0.0) for _ in range(nprt)]
    rd.finish()
    (nr,) = r.read("i", "NR", [0])
    _count(r, "NR", nr, 0, None if echo_only else MAX_OUTPUT_NODES)
    nodes = r.read_array(nr, "i", "the partial-output nodes") if nr > 0 else np.zeros(0, dtype=np.int64)
    return RunParameters(iprt1=iprt1, tetaf=tetaf, lump=lump, irad=irad, itmxcg=itmxcg, tolcg=tolcg,
                         deltat=deltat, dtmax=dtmax, tmax=tmax, dtmaga=dtmaga, dtmagm=dtmagm, iprt=iprt,
                         output_times=np.array(times, dtype=np.float64), output_nodes=nodes)


def _read_mesh_file(path, name: str, echo_only: bool = False) -> Mesh:
    """The mesh file; in an echo-only run (IPRT1 = 3) the run ends after it,
    before the capacity check, so any count of 0 or more reads."""
    r = FreeFormatReader(path, name)
    nzone, n1 = r.read("ii", "NZONE, N1", [0, 0])
    _count(r, "NZONE", nzone, 0, None if echo_only else MAX_ZONES)
    n, nt = r.read("ii", "N, NT", [0, 0])
    _count(r, "N", n, 0 if echo_only else 1, None if echo_only else MAX_NODES)
    _count(r, "NT", nt, 0, None if echo_only else MAX_TRIANGLES)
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
                 run_end: Callable[[], Optional[float]], steady: Callable[[], bool] = lambda: False
                 ) -> BoundarySeries:
    """The records after the node list, as far as the run reads them.

    The first record is always read. At the start (not in steady state) the
    next record is read while the last one lies before time 0, with no
    end-of-series test. During the run the next record is read while the
    last one lies before the run's end (the time of its last step); the end
    of the file, or a time of 1.0E10 or more, ends the series there. So the
    series stops at the first record at or after the end, whatever follows;
    what the run never reads is kept as text with the rest of the file.
    When the steps never reach the end (run_end gives None), every record
    is read. Each record is held as a block (one value for a record of
    ``COUNT*value``)."""
    count = len(nodes)
    times, blocks = [], []
    t = 0.0
    current = np.zeros(count)
    tail = ""
    starting = not steady()
    end: Optional[float] = None
    while True:
        start = r.next_line
        k = len(times)
        if k > 0:
            if starting and not times[-1] < 0.0:
                starting = False
                end = run_end()
            if not starting and end is not None and not end > times[-1]:
                tail = r.rest()  # the run never reads past the first record at or after its end
                break
        rd = r.begin(f"the time of series record {k + 1}", end_ok=k > 0)
        t = rd.next("r", t)
        if not rd.finish():
            break  # the end of the file ends the series
        if k > 0 and not starting and t >= STEADY_STATE_THRESHOLD:
            r.next_line = start
            tail = r.rest()
            break
        current = r.read_block(count, f"the values of series record {k + 1}", start=current)
        times.append(t)
        blocks.append(current)
    return BoundarySeries(kind=kind, nodes=nodes, times=np.array(times, dtype=np.float64), tail=tail, blocks=blocks)


def _empty_series(kind: str) -> BoundarySeries:
    return BoundarySeries(kind=kind, nodes=np.zeros(0, dtype=np.int64), times=np.zeros(1), values=np.zeros((1, 0)))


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
    for t, block in zip(s.times.tolist(), s.blocks()):
        lines.append(real(t))
        if len(block) == 1 and s.count > 1:
            lines.append(f"{s.count}*{real(float(block[0]))}")  # one value for every node
        else:
            lines += _lines(block.tolist(), 5, real) or [""]
    return "\n".join(lines) + "\n" + s.tail


def names_text(model: Model) -> str:
    """The names file of the model's zone names and groups."""
    data = {
        "format": NAMES_FORMAT,
        "zones": [{"number": k, "name": v} for k, v in sorted(model.zone_names.items())],
        "groups": [{"name": g.name, "kind": g.kind, "nodes": [int(k) for k in g.nodes]} for g in model.groups],
    }
    ext = getattr(model, "extension", None)
    if ext is not None and ext.group_names:  # the head-dependent groups, named beside the zones
        data["boundary_groups"] = [{"number": k, "name": v} for k, v in sorted(ext.group_names.items())]
    return json.dumps(data, ensure_ascii=False) + "\n"


def _write_text(path: str, text: str) -> None:
    try:
        with open(path, "w", encoding="latin-1", newline="\n") as f:
            f.write(text)
    except OSError as err:
        raise ToolError(f"{path}: cannot write it ({err.strerror})") from None
