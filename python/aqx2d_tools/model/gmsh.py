"""A gmsh mesh turned into a complete, runnable model directory.

Triangles become the mesh file (zones from the physical surfaces, numbered
1..NZONE by tag), physical curves and points whose names start with
"dirichlet" or "neumann" become the boundary node lists, each with a
one-record series at time 0.0. Nodes outside every triangle are dropped, and
the nodes are renumbered by reverse Cuthill-McKee when that shortens N1, the
longest matrix row the simulator must make room for.

A drawing that would give a broken model is refused with a message that says
how to fix it: cells other than triangles, a boundary group with nodes that
belong to no triangle, properties that are not positive and finite, a steady
model that nothing anchors.
"""

import contextlib
import csv
import io
import math
import os
from dataclasses import dataclass, field
from typing import Optional

import meshio.gmsh
import numpy as np
from scipy.interpolate import LinearNDInterpolator, NearestNDInterpolator
from scipy.sparse import coo_matrix
from scipy.sparse.csgraph import reverse_cuthill_mckee

from ..errors import ToolError
from ..formats.file_list import FILE_LIST_NAME
from ..formats.model_input import NAMES_FILE
from ..units import DEFAULT_NAMES, FILE_LIST_ORDER
from .data import (LARGE_LIMITS, MAX_DIRICHLET, MAX_NEUMANN, MAX_NODES, MAX_OUTPUT_TIMES, MAX_PATTERN, MAX_TRIANGLES, MAX_ZONES,
                   BoundarySeries, Group, Mesh, RunParameters)
from .model import Model, row_lengths

TRIANGLE_TYPES = ("triangle", "triangle6", "triangle7")
POINT_TYPES = ("vertex",)
LINE_TYPES = ("line", "line3", "line4")
VOLUME_PREFIXES = ("tetra", "hexahedron", "wedge", "pyramid")

# Names the model directory gives its files, in the order of the file list.
FILE_NAMES = tuple(DEFAULT_NAMES[u] for u in FILE_LIST_ORDER)

# Capacity of the simulator, checked here only to warn early.
LIMITS = {"N": MAX_NODES, "NT": MAX_TRIANGLES, "NZONE": MAX_ZONES, "NP": MAX_DIRICHLET, "NQ": MAX_NEUMANN,
          "N x N1": MAX_PATTERN, "NPRT": MAX_OUTPUT_TIMES}

STEADY_DELTAT = 1.0e10  # a first step this large makes the run one steady-state solve

HOW_TO_MESH_TRIANGLES = (
    "the model takes triangles only: remove every 'Recombine Surface{...};' and any 'Mesh.RecombineAll = 1;' "
    "or 'Mesh.SubdivisionAlgorithm = 1;' from the .geo file (and from gmsh's -setnumber options), "
    "then mesh again with gmsh -2"
)


@dataclass
class MeshSettings:
    """What aqx2d-mesh is asked to build: the mesh, the target and every model value.

    `zones` maps a physical surface name to (KX, KY, S), KY and S None for the
    defaults (KX of the zone, `storage`); `bc` maps a boundary group to its
    value; `output_times` None gives 0.01, 0.05, 0.2 and 0.5 of TMAX.
    """

    mesh: str
    outdir: str
    head: float = 0.0
    thickness: float = 1.0
    kx: float = 1e-4
    ky: Optional[float] = None
    storage: float = 1e-4  # storage coefficient: it multiplies the nodal area only
    zones: dict = field(default_factory=dict)
    bc: dict = field(default_factory=dict)
    tmax: Optional[float] = None
    dt: Optional[float] = None
    dtmax: Optional[float] = None
    dtmagm: float = 1.2
    dtmaga: float = 0.0
    steady: bool = False
    allow_floating: bool = False
    radial: bool = False  # the axisymmetric form: x is the radius, y the elevation
    output_times: Optional[tuple] = None
    tetaf: float = 1.0
    consistent: bool = False
    iprt: int = 4
    iprt1: int = 0
    itmxcg: int = 1000
    tolcg: float = 1e-12
    renumber: bool = True
    force: bool = False
    # The extension input: head-dependent line groups by kind, each group
    # name -> (reference head, conductance per length[, bottom]); recharge
    # rates by zone name (None: every zone); leakage by zone name ->
    # (leakance, head); stress periods.
    rivers: dict = field(default_factory=dict)
    drains: dict = field(default_factory=dict)
    ghbs: dict = field(default_factory=dict)
    recharge: dict = field(default_factory=dict)
    leakage: dict = field(default_factory=dict)
    stress_periods: bool = False
    maxout: int = 20
    # Unconfined layers: zone name -> specific yield; the bottom, one value or
    # a CSV x,y,bottom interpolated at the nodes; the smallest saturated thickness.
    unconfined: dict = field(default_factory=dict)
    bottom: Optional[str] = None
    minimum_thickness: float = 0.01


@dataclass
class PhysicalGroup:
    """A physical group of the gmsh file."""

    name: str
    tag: int
    dim: int
    cells: dict = field(default_factory=dict)  # cell block index -> cell indices


@dataclass
class Skeleton:
    """The model the command writes, numbered as the simulator reads it."""

    x: np.ndarray
    y: np.ndarray
    triangles: np.ndarray  # (NT, 3), node numbers from 1
    zones: np.ndarray  # (NT,), zone numbers from 1
    zone_names: list
    dirichlet: list  # [(group name, node numbers from 1)]
    neumann: list
    n1_before: int
    n1_after: int
    renumbered: bool
    dropped_nodes: int
    notes: list
    named_zones: int = 0  # zones 1..named_zones come from physical surfaces
    # Physical curves and points by name: their segments (M, 2) as node
    # numbers from 1 (none for points), and the gmsh nodes lost with no triangle.
    lines: dict = field(default_factory=dict)

    @property
    def n1(self) -> int:
        """N1 of the numbering written."""
        return self.n1_after if self.renumbered else self.n1_before


@dataclass
class MeshResult:
    """What make_model built and wrote, with its notes and warnings for the user."""

    skeleton: Skeleton
    model: Model
    params: RunParameters
    values: dict  # boundary group -> value
    props: dict  # zone name -> (KX, KY, S)
    notes: list
    warnings: list
    limit_notes: list
    extension_groups: list = field(default_factory=list)  # a line for each head-dependent group


def n1_of(triangles: np.ndarray, n: int) -> int:
    """N1 of a numbering: the longest row, diagonal included."""
    return int(row_lengths(triangles, n).max()) if n else 0


def rcm_order(triangles: np.ndarray, n: int) -> np.ndarray:
    """Reverse Cuthill-McKee order of the node graph: position -> old index."""
    t = np.asarray(triangles, dtype=np.int64)
    i = np.concatenate([t[:, 0], t[:, 0], t[:, 1], t[:, 1], t[:, 2], t[:, 2]])
    j = np.concatenate([t[:, 1], t[:, 2], t[:, 0], t[:, 2], t[:, 0], t[:, 1]])
    graph = coo_matrix((np.ones(len(i), dtype=np.int8), (i, j)), shape=(n, n)).tocsr()
    return np.asarray(reverse_cuthill_mckee(graph, symmetric_mode=True), dtype=np.int64)


def physical_groups(m: "meshio.Mesh") -> list:
    """The physical groups of a meshio gmsh mesh, with their cells per block."""
    groups = []
    tags = m.cell_data.get("gmsh:physical")
    for name, value in (m.field_data or {}).items():
        if name.startswith("gmsh:"):
            continue
        arr = np.asarray(value).ravel()
        if len(arr) < 2:
            continue
        g = PhysicalGroup(name=name, tag=int(arr[0]), dim=int(arr[1]))
        sets = (m.cell_sets or {}).get(name)
        if sets is not None:
            for b, idx in enumerate(sets):
                if idx is not None and len(idx):
                    g.cells[b] = np.asarray(idx, dtype=np.int64)
        elif tags is not None:
            for b, block in enumerate(m.cells):
                if _block_dim(block.type) != g.dim:
                    continue
                idx = np.nonzero(np.asarray(tags[b]) == g.tag)[0]
                if len(idx):
                    g.cells[b] = idx
        groups.append(g)
    groups.sort(key=lambda g: (g.dim, g.tag))
    return groups


def _block_dim(cell_type: str) -> int:
    if cell_type in TRIANGLE_TYPES or cell_type.startswith("quad") or cell_type.startswith("polygon"):
        return 2
    if cell_type in LINE_TYPES:
        return 1
    if cell_type in POINT_TYPES:
        return 0
    return 3


def _corner_columns(cell_type: str) -> int:
    """Columns of a cell that are its corners: the rest are higher-order nodes."""
    if cell_type in POINT_TYPES:
        return 1
    if cell_type in LINE_TYPES:
        return 2
    return 3


def _refuse_other_cells(m) -> list:
    """Refuse surface cells that are not triangles and volume cells; notes on the rest."""
    counts = {}
    for c in m.cells:
        counts[c.type] = counts.get(c.type, 0) + len(c)
    quads = {t: k for t, k in counts.items() if t.startswith("quad")}
    polygons = {t: k for t, k in counts.items() if t.startswith("polygon")}
    if quads or polygons:
        what = ", ".join(f"{k} {t}" for t, k in sorted({**quads, **polygons}.items()))
        kind = "quadrilateral" if quads else "polygonal"
        raise ToolError(f"the mesh holds {kind} surface cells ({what}); {HOW_TO_MESH_TRIANGLES}")
    volumes = sorted(t for t in counts if t.startswith(VOLUME_PREFIXES))
    if volumes:
        raise ToolError(f"the mesh holds volume cells ({', '.join(volumes)}); the model is two-dimensional: "
                        "mesh the surfaces only (gmsh -2) and write the mesh again")
    notes = []
    if any(t in ("triangle6", "triangle7") for t in counts):
        notes.append("higher-order triangles: only their corner nodes are used (Mesh.ElementOrder = 1 avoids this)")
    return notes


def _surface_at(points, tri, tri_entity, x, y):
    """gmsh entity of the surface whose triangle holds (x, y), or None."""
    a, b, c = (points[tri[:, k], :2] for k in range(3))
    det = (b[:, 0] - a[:, 0]) * (c[:, 1] - a[:, 1]) - (c[:, 0] - a[:, 0]) * (b[:, 1] - a[:, 1])
    with np.errstate(divide="ignore", invalid="ignore"):
        l1 = ((b[:, 0] - x) * (c[:, 1] - y) - (c[:, 0] - x) * (b[:, 1] - y)) / det
        l2 = ((c[:, 0] - x) * (a[:, 1] - y) - (a[:, 0] - x) * (c[:, 1] - y)) / det
    l3 = 1.0 - l1 - l2
    eps = 1e-9
    inside = np.nonzero((l1 >= -eps) & (l2 >= -eps) & (l3 >= -eps) & np.isfinite(l1))[0]
    return int(tri_entity[inside[0]]) if len(inside) and tri_entity is not None else None


def _lost_nodes_error(m, g, kind, gmsh_nodes, lost, points, tri, tri_entity):
    """The refusal of a boundary group whose nodes belong to no triangle, with the fix."""
    first = int(lost[0])
    x, y = float(points[first, 0]), float(points[first, 1])
    what = "point" if g.dim == 0 else "curve"
    entity = None
    geometrical = m.cell_data.get("gmsh:geometrical")
    if geometrical is not None:
        for b, idx in g.cells.items():
            data = np.asarray(m.cells[b].data, dtype=np.int64)[idx, :_corner_columns(m.cells[b].type)]
            hit = np.nonzero((data == first).any(axis=1))[0]
            if len(hit):
                entity = int(np.asarray(geometrical[b])[idx[hit[0]]])
                break
    surface = _surface_at(points, tri, tri_entity, x, y)
    gmsh_word = "Point" if g.dim == 0 else "Curve"
    ent = str(entity) if entity is not None else "..."
    if surface is not None:
        fix = (f"embed the {what} in its surface: add '{gmsh_word}{{{ent}}} In Surface{{{surface}}};' "
               "to the .geo file and mesh again")
    else:
        fix = (f"the {what} lies outside every meshed surface: move it into the domain, embed it with "
               f"'{gmsh_word}{{{ent}}} In Surface{{...}};' and mesh again")
    if len(gmsh_nodes) == 1:
        what_is_lost = f"its node at ({x:g}, {y:g}) belongs to no triangle, so the model would lose it"
    else:
        what_is_lost = (f"{len(lost)} of {len(gmsh_nodes)} nodes belong to no triangle (first at ({x:g}, {y:g})), "
                        "so the model would lose them")
    return ToolError(f"{kind} group {g.name!r}: {what_is_lost}; {fix}")


def build_skeleton(m: "meshio.Mesh", renumber: bool = True, extension_groups: tuple = ()) -> Skeleton:
    """Triangles, zones, node lists and numbering from a meshio gmsh mesh;
    ``extension_groups`` names the curves the extension's options take."""
    notes = _refuse_other_cells(m)
    groups = physical_groups(m)
    points = np.asarray(m.points, dtype=np.float64)
    if points.ndim != 2 or points.shape[0] == 0:
        raise ToolError("the mesh has no nodes")
    if points.shape[1] > 2 and np.any(points[:, 2] != 0.0):
        notes.append("z coordinates are not zero; the model uses x and y only")

    # Every triangle of the file, as (block, index in block) -> global position.
    tri_blocks = [b for b, c in enumerate(m.cells) if c.type in TRIANGLE_TYPES]
    if not tri_blocks:
        types = ", ".join(sorted({c.type for c in m.cells})) or "none"
        raise ToolError(f"the mesh has no triangles (cell types: {types}); mesh the surfaces (gmsh -2)")
    offsets, corners = {}, []
    for b in tri_blocks:
        offsets[b] = sum(len(c) for c in corners)
        corners.append(np.asarray(m.cells[b].data, dtype=np.int64)[:, :3])
    tri = np.concatenate(corners)
    geometrical = m.cell_data.get("gmsh:geometrical")
    tri_entity = (np.concatenate([np.asarray(geometrical[b], dtype=np.int64) for b in tri_blocks])
                  if geometrical is not None else None)
    all_tri = tri

    # Zones: the physical surfaces in tag order; a triangle in two takes the first.
    zone_of = np.zeros(len(tri), dtype=np.int64)
    zone_names = []
    for g in (g for g in groups if g.dim == 2):
        mine = [offsets[b] + idx for b, idx in g.cells.items() if b in offsets]
        if not mine:
            continue
        mine = np.concatenate(mine)
        free = mine[zone_of[mine] == 0]
        if len(free) < len(mine):
            notes.append(f"{len(mine) - len(free)} triangles of surface {g.name!r} already belong to an earlier zone")
        if len(free):
            zone_names.append(g.name)
            zone_of[free] = len(zone_names)
    named_zones = len(zone_names)
    if np.any(zone_of == 0):
        zone_names.append("(no physical surface)" if zone_names else "all triangles")
        if len(zone_names) > 1:
            notes.append(f"{int(np.sum(zone_of == 0))} triangles in no physical surface form zone {len(zone_names)}")
        zone_of[zone_of == 0] = len(zone_names)

    # The same triangle listed twice (msh2 repeats a triangle for each of its groups).
    key = np.sort(tri, axis=1)
    _, first = np.unique(key, axis=0, return_index=True)
    first = np.sort(first)
    if len(first) < len(tri):
        notes.append(f"{len(tri) - len(first)} repeated triangles dropped")
        tri, zone_of = tri[first], zone_of[first]
    degenerate = np.nonzero((tri[:, 0] == tri[:, 1]) | (tri[:, 0] == tri[:, 2]) | (tri[:, 1] == tri[:, 2]))[0]
    if len(degenerate):
        raise ToolError(f"triangle {int(degenerate[0]) + 1} of the mesh repeats a node")

    # Keep the nodes of the triangles, in gmsh order, then renumber.
    used = np.unique(tri)
    dropped = points.shape[0] - len(used)
    compact = np.full(points.shape[0], -1, dtype=np.int64)
    compact[used] = np.arange(len(used))
    tri0 = compact[tri]
    xy = points[used, :2]
    area2 = ((xy[tri0[:, 1], 0] - xy[tri0[:, 0], 0]) * (xy[tri0[:, 2], 1] - xy[tri0[:, 0], 1])
             - (xy[tri0[:, 2], 0] - xy[tri0[:, 0], 0]) * (xy[tri0[:, 1], 1] - xy[tri0[:, 0], 1]))
    edge2 = np.max([np.sum((xy[tri0[:, a]] - xy[tri0[:, b]]) ** 2, axis=1) for a, b in ((0, 1), (1, 2), (2, 0))],
                   axis=0)
    flat = np.nonzero(np.abs(area2) <= 1e-12 * edge2)[0]  # corners on one line, at the triangle's own scale
    if len(flat):
        e = int(flat[0])
        where = ", ".join(f"({xy[k, 0]:g}, {xy[k, 1]:g})" for k in tri0[e])
        raise ToolError(f"triangle {e + 1} of the mesh has zero area: corners {where}")

    n = len(used)
    n1_before = n1_of(tri0, n)
    order = np.arange(n)
    n1_after = n1_before
    renumbered = False
    if renumber and n > 1:
        rcm = rcm_order(tri0, n)
        new_of = np.empty(n, dtype=np.int64)
        new_of[rcm] = np.arange(n)
        n1_rcm = n1_of(new_of[tri0], n)
        n1_after = n1_rcm
        if n1_rcm < n1_before:
            order, renumbered = rcm, True
    new_of = np.empty(n, dtype=np.int64)
    new_of[order] = np.arange(n)
    final_number = np.full(points.shape[0], 0, dtype=np.int64)  # gmsh index -> node number, 0 if dropped
    final_number[used] = new_of + 1
    triangles = new_of[tri0] + 1
    x, y = xy[order, 0].copy(), xy[order, 1].copy()

    # Boundary node lists from the physical curves and points (their corner nodes).
    dirichlet, neumann = [], []
    taken = {"dirichlet": set(), "neumann": set()}
    lines = {}
    for g in groups:
        if g.dim == 2:
            continue
        segments = [np.asarray(m.cells[b].data, dtype=np.int64)[idx, :2] for b, idx in g.cells.items()
                    if m.cells[b].type in LINE_TYPES]
        segments = np.concatenate(segments) if segments else np.zeros((0, 2), dtype=np.int64)
        lines[g.name] = (final_number[segments], g)
        kind = g.name.lower()
        kind = "dirichlet" if kind.startswith("dirichlet") else "neumann" if kind.startswith("neumann") else None
        if kind is None:
            if g.name not in extension_groups:
                notes.append(f"physical group {g.name!r} is neither dirichlet... nor neumann...: ignored")
            continue
        gmsh_nodes = np.unique(np.concatenate(
            [np.asarray(m.cells[b].data, dtype=np.int64)[idx, :_corner_columns(m.cells[b].type)].ravel()
             for b, idx in g.cells.items()]
        )) if g.cells else np.zeros(0, dtype=np.int64)
        numbers = final_number[gmsh_nodes]
        lost = gmsh_nodes[numbers == 0]
        if len(lost):
            label = "Dirichlet" if kind == "dirichlet" else "Neumann"
            raise _lost_nodes_error(m, g, label, gmsh_nodes, lost, points, all_tri, tri_entity)
        numbers = np.sort(numbers)
        fresh = [int(k) for k in numbers if int(k) not in taken[kind]]
        if len(fresh) < len(numbers):
            notes.append(f"{len(numbers) - len(fresh)} nodes of {g.name!r} already belong to an earlier {kind} group")
        taken[kind].update(fresh)
        if not fresh:
            notes.append(f"group {g.name!r} has no nodes left")
            continue
        (dirichlet if kind == "dirichlet" else neumann).append((g.name, np.array(fresh, dtype=np.int64)))
    both = taken["dirichlet"] & taken["neumann"]
    if both:
        notes.append(f"{len(both)} nodes are both Dirichlet and Neumann nodes; the prescribed head holds there")

    return Skeleton(x=x, y=y, triangles=triangles, zones=zone_of, zone_names=zone_names,
                    dirichlet=dirichlet, neumann=neumann, n1_before=n1_before, n1_after=n1_after,
                    renumbered=renumbered, dropped_nodes=dropped, notes=notes, named_zones=named_zones,
                    lines={name: segments for name, (segments, _) in lines.items()})


def read_gmsh(path: str) -> "meshio.Mesh":
    """The gmsh file through meshio's gmsh reader (format 2 or 4, ASCII or binary)."""
    if not os.path.isfile(path):
        raise ToolError(f"{path}: no such mesh file")
    chatter = io.StringIO()
    try:
        with contextlib.redirect_stdout(chatter), contextlib.redirect_stderr(chatter):
            return meshio.gmsh.read(path)
    except (Exception, SystemExit) as err:  # the reader fails in many ways on a foreign file
        text = (str(err).strip() or chatter.getvalue().strip()).splitlines()
        detail = f" ({text[0]})" if text and text[0] not in ("1", "None") else ""
        raise ToolError(f"{path}: not a readable gmsh mesh{detail}") from None


def _check_finite_settings(s: MeshSettings):
    for name in ("head", "thickness", "kx", "ky", "storage", "tmax", "dt", "dtmax", "dtmagm", "dtmaga",
                 "tetaf", "tolcg"):
        v = getattr(s, name)
        if v is not None and not math.isfinite(v):
            option = "--storage-coefficient" if name == "storage" else f"--{name}"
            raise ToolError(f"{option}: {v} is not a finite number")
    if not s.thickness > 0:
        raise ToolError(f"--thickness {s.thickness:g}: the layer thickness must be positive")


def zone_properties(s: MeshSettings, zone_names: list) -> dict:
    """KX, KY, S of every zone from the defaults and the per-zone values, checked.

    Conductivities must be positive; the storage coefficient must be positive
    in a transient model and may be zero in a steady one.
    """
    ky = s.ky if s.ky is not None else s.kx
    props = {name: (s.kx, ky, s.storage) for name in zone_names}
    for name, (kx, zky, zs) in s.zones.items():
        if name not in props:
            raise ToolError(f"--zone {name}: no such zone; the zones are {', '.join(zone_names)}")
        props[name] = (kx, zky if zky is not None else kx, zs if zs is not None else s.storage)
    for k, name in enumerate(zone_names, start=1):
        for label, v, allow_zero in (("KX", props[name][0], False), ("KY", props[name][1], False),
                                     ("S", props[name][2], s.steady)):
            if not math.isfinite(v) or v < 0 or (v == 0 and not allow_zero):
                need = "zero or positive" if allow_zero else "positive"
                where = (f"--zone {name}=KX,KY,S" if name in s.zones else
                         "--storage-coefficient" if label == "S" else "--kx" if label == "KX" else "--ky")
                what = "storage coefficient" if label == "S" else "conductivity"
                raise ToolError(f"zone {k} ({name}): {label} = {v:g}; the {what} must be {need} "
                                f"(set it with {where})")
    return props


def output_times(s: MeshSettings, tmax: float, notes: list) -> tuple:
    """The output times, sorted and with repeats merged (noted), or the defaults."""
    if s.output_times is None:
        return tuple(float(f"{f * tmax:.6g}") for f in (0.01, 0.05, 0.2, 0.5))
    given = tuple(float(t) for t in s.output_times)
    times = tuple(sorted(set(given)))
    if times != given:
        shown = ", ".join(f"{t:g}" for t in times)
        notes.append(f"output times sorted and repeats merged: {len(given)} given, {len(times)} kept ({shown})")
    late = [t for t in times if t > tmax]
    if late and not s.steady:
        notes.append(f"{len(late)} output time{'s' if len(late) > 1 else ''} after TMAX = {tmax:g} "
                     f"(first {late[0]:g}) never reached; the end is written anyway")
    if len(times) > LIMITS["NPRT"]:
        raise ToolError(f"--output-times: {len(times)} times, the simulator takes at most {LIMITS['NPRT']}")
    return times


def run_parameters(s: MeshSettings, extent: float, notes: list) -> RunParameters:
    """The run parameters of the model: end time, steps, output times, solver."""
    if s.tmax is not None:
        tmax = s.tmax
    else:
        # time for the head to spread over the mesh: S L^2 / T, the transmissivity T = KX x thickness
        spread = s.storage * extent * extent / (s.kx * s.thickness) if s.kx > 0 else 0.0
        tmax = float(f"{spread:.3g}") or 1.0
    if tmax <= 0:
        raise ToolError(f"--tmax {tmax:g}: the end time must be positive")
    times = output_times(s, tmax, notes)
    deltat = s.dt if s.dt is not None else tmax / 1000.0
    dtmax = s.dtmax if s.dtmax is not None else tmax / 20.0
    if s.steady:
        deltat = STEADY_DELTAT
    elif deltat <= 0 or dtmax <= 0:
        raise ToolError("--dt and --dtmax must be positive")
    return RunParameters(iprt1=s.iprt1, tetaf=s.tetaf, lump=0 if s.consistent else 1, irad=1 if s.radial else 0,
                         itmxcg=s.itmxcg, tolcg=s.tolcg, deltat=deltat, dtmax=dtmax,
                         tmax=tmax, dtmaga=s.dtmaga, dtmagm=s.dtmagm, iprt=s.iprt,
                         output_times=np.array(times, dtype=np.float64))


def limit_notes(sk: Skeleton) -> list:
    """The counts of the model above the simulator's capacity."""
    counts = {"N": len(sk.x), "NT": len(sk.zones), "NZONE": len(sk.zone_names),
              "NP": sum(len(g) for _, g in sk.dirichlet), "NQ": sum(len(g) for _, g in sk.neumann),
              "N x N1": len(sk.x) * sk.n1}
    return [f"{k} = {v} is above the simulator's ordinary limit {LIMITS[k]}"
            + (f" (the large capacity holds {LARGE_LIMITS[k]})" if k in LARGE_LIMITS else "")
            for k, v in counts.items() if v > LIMITS[k]]


def _series(kind: str, groups: list, values: dict) -> BoundarySeries:
    """The node list of one boundary kind with its one record at time 0.0."""
    nodes = np.concatenate([g for _, g in groups]) if groups else np.zeros(0, dtype=np.int64)
    record = np.concatenate([np.full(len(g), values[name]) for name, g in groups]) if groups else np.zeros(0)
    return BoundarySeries(kind=kind, nodes=nodes.astype(np.int64), times=np.zeros(1), values=record[None, :])


def skeleton_model(sk: Skeleton, params: RunParameters, props: dict, values: dict, head: float,
                   thickness: float) -> Model:
    """The whole model of a skeleton: its mesh, zones, boundary series, uniform
    initial head and thickness, and the names of its zones and groups."""
    mesh = Mesh(nzone=len(sk.zone_names), n1=sk.n1, x=sk.x, y=sk.y, triangles=sk.triangles, zones=sk.zones)
    kx, ky, ss = (np.array([props[name][k] for name in sk.zone_names], dtype=np.float64) for k in range(3))
    return Model(params=params, mesh=mesh, kx=kx, ky=ky, ss=ss, initial_heads=np.full(len(sk.x), float(head)),
                 thickness=np.full(len(sk.zones), float(thickness)),
                 dirichlet=_series("dirichlet", sk.dirichlet, values), neumann=_series("neumann", sk.neumann, values),
                 zone_names={k: name for k, name in enumerate(sk.zone_names[:sk.named_zones], start=1)},
                 groups=[Group(name=name, kind=kind, nodes=nodes)
                         for kind, listed in (("dirichlet", sk.dirichlet), ("neumann", sk.neumann))
                         for name, nodes in listed])


def segment_shares(segments: np.ndarray, x: np.ndarray, y: np.ndarray) -> tuple:
    """The nodes of a line group and each one's share of the group's length:
    half the length of every segment it ends (node numbers from 1)."""
    a, b = segments[:, 0] - 1, segments[:, 1] - 1
    length = np.hypot(x[b] - x[a], y[b] - y[a])
    share = np.bincount(np.concatenate([a, b]), weights=np.concatenate([length, length]) / 2.0, minlength=len(x))
    nodes = np.unique(np.concatenate([a, b]))
    return nodes + 1, share[nodes]


def zone_nodal_areas(mesh: Mesh, zone: int) -> tuple:
    """The nodes of a zone's triangles and each one's third of their plan areas."""
    mine = np.flatnonzero(mesh.zones == zone)
    c = mesh.triangles[mine] - 1
    x, y = mesh.x, mesh.y
    area = 0.5 * np.abs((x[c[:, 1]] - x[c[:, 0]]) * (y[c[:, 2]] - y[c[:, 0]])
                        - (x[c[:, 2]] - x[c[:, 0]]) * (y[c[:, 1]] - y[c[:, 0]]))
    nodal = np.bincount(c.ravel(), weights=np.repeat(area / 3.0, 3), minlength=mesh.n)
    nodes = np.unique(c)
    return nodes + 1, nodal[nodes]


def bottom_at_nodes(text: str, x: np.ndarray, y: np.ndarray):
    """The bottom of --bottom: a number for every node, or from a CSV file of
    points (header x,y,bottom) linear in their Delaunay triangles at each
    node, the nearest point's value outside their hull."""
    try:
        value = float(text)
    except ValueError:
        value = None
    if value is not None:
        if not math.isfinite(value):
            raise ToolError(f"--bottom {text}: not a finite number")
        return value
    try:
        with open(text, newline="", encoding="utf-8-sig") as f:
            rows = list(csv.reader(f))
    except OSError as err:
        raise ToolError(f"--bottom {text}: cannot read it ({err.strerror})") from None
    header = [h.strip().lower() for h in rows[0]] if rows else []
    if [c for c in ("x", "y", "bottom") if c not in header]:
        raise ToolError(f"--bottom {text}: expected a header x,y,bottom")
    cols = [header.index(c) for c in ("x", "y", "bottom")]
    points = []
    for k, row in enumerate(rows[1:], start=2):
        if not any(c.strip() for c in row):
            continue
        try:
            v = [float(row[c]) for c in cols]
        except (ValueError, IndexError):
            raise ToolError(f"--bottom {text}, line {k}: x, y and bottom must be numbers") from None
        if not all(math.isfinite(u) for u in v):
            raise ToolError(f"--bottom {text}, line {k}: x, y and bottom must be finite")
        points.append(v)
    if not points:
        raise ToolError(f"--bottom {text}: no points below the header")
    p = np.array(points)
    nearest = NearestNDInterpolator(p[:, :2], p[:, 2])(x, y) if len(p) else None
    if len(p) < 3:
        return nearest
    try:
        linear = LinearNDInterpolator(p[:, :2], p[:, 2])(x, y)
    except Exception:  # points on one line have no triangles: the nearest point's value
        return nearest
    return np.where(np.isfinite(linear), linear, nearest)


def add_extension(model: Model, sk: Skeleton, s: MeshSettings) -> list:
    """The extension input of the settings (head-dependent line groups,
    leakage, recharge, stress periods) added to the model; its notes.
    Groups are numbered in the order river, drain, general head, leakage,
    each as given, and named after their curve or zone. Returns (notes,
    a line for each group)."""
    notes, summary = [], []
    zone_numbers = {name: k for k, name in enumerate(sk.zone_names[:sk.named_zones], start=1)}
    if sk.named_zones < len(sk.zone_names):
        zone_numbers.setdefault(sk.zone_names[-1], len(sk.zone_names))
    for kind, option, given in (("river", "--river", s.rivers), ("drain", "--drain", s.drains),
                                ("ghb", "--ghb", s.ghbs)):
        for name, value in given.items():
            segments = sk.lines.get(name)
            if segments is None:
                curves = ", ".join(n for n, seg in sk.lines.items() if len(seg)) or "none"
                raise ToolError(f"{option} {name}: no physical curve of that name; the curves are {curves}")
            if len(segments) == 0:
                raise ToolError(f"{option} {name}: a physical point has no length; {option} takes a physical curve")
            if np.any(segments == 0):
                raise ToolError(f"{option} {name}: nodes of the curve belong to no triangle; embed the curve in "
                                "its surface ('Curve{...} In Surface{...};') and mesh again")
            head, per_length = value[0], value[1]
            if per_length < 0:
                raise ToolError(f"{option} {name}: the conductance per length must be zero or more")
            nodes, share = segment_shares(segments, sk.x, sk.y)
            bottom = value[2] if kind == "river" else None
            if bottom is not None and bottom > head:
                notes.append(f"river {name}: the bottom {bottom:g} stands above the stage {head:g}")
            g = model.add_head_dependent(kind, nodes, per_length * share, head, bottom=bottom, name=name,
                                         maxout=s.maxout)
            summary.append(f"{'general-head' if kind == 'ghb' else kind} group {g} = {name}: {len(nodes)} nodes, "
                           f"length {share.sum():g}, conductance {per_length * share.sum():g} in all")
    for zone, (leakance, head) in s.leakage.items():
        if zone not in zone_numbers:
            raise ToolError(f"--leakage {zone}: no such zone; the zones are {', '.join(zone_numbers)}")
        if not leakance >= 0:
            raise ToolError(f"--leakage {zone}: the leakance must be zero or more")
        nodes, area = zone_nodal_areas(model.mesh, zone_numbers[zone])
        g = model.add_head_dependent("ghb", nodes, leakance * area, head, name=f"leakage_{zone}", maxout=s.maxout)
        summary.append(f"general-head group {g} = leakage_{zone}: {len(nodes)} nodes, area {area.sum():g}, "
                       f"conductance {leakance * area.sum():g} in all")
    if s.recharge:
        if s.radial:
            raise ToolError("--recharge: the radial form (--radial) takes no areal recharge")
        for zone, rate in s.recharge.items():
            if zone is not None and zone not in zone_numbers:
                raise ToolError(f"--recharge {zone}: no such zone; the zones are {', '.join(zone_numbers)}")
            model.set_recharge(rate, zone_numbers[zone] if zone is not None else None)
    if s.unconfined:
        if s.bottom is None:
            raise ToolError("--unconfined needs --bottom VALUE or --bottom FILE.csv (the layer's bottom elevation)")
        if not s.minimum_thickness > 0:
            raise ToolError(f"--minimum-thickness {s.minimum_thickness:g}: must be positive")
        for zone, sy in s.unconfined.items():
            if zone not in zone_numbers:
                raise ToolError(f"--unconfined {zone}: no such zone; the zones are {', '.join(zone_numbers)}")
            model.set_unconfined(zone_numbers[zone], sy)
        model.set_bottom(bottom_at_nodes(s.bottom, sk.x, sk.y))
        model.extension.minimum_thickness = s.minimum_thickness
        low = np.flatnonzero(model.initial_heads <= np.broadcast_to(model.extension.bottom, (model.n,)))
        if len(low):
            notes.append(f"{len(low)} nodes start at or below the bottom (dry); the simulator refuses those of "
                         "unconfined triangles: raise --head or lower the bottom")
    elif s.bottom is not None:
        raise ToolError("--bottom is the bottom of unconfined layers: give --unconfined ZONE=SY too")
    if s.stress_periods:
        model.set_stress_periods(True)
    ext = model.extension
    if ext is not None and (ext.boundaries is not None or ext.recharge is not None):
        ext.budget = True  # the rates of the new terms, per group, for the observations
    return notes, summary


def make_model(s: MeshSettings) -> MeshResult:
    """Build the model of the settings, check it and write its directory.

    Raises ToolError, before anything is written, on a drawing or a value that
    would give a broken model.
    """
    _check_finite_settings(s)
    sk = build_skeleton(read_gmsh(s.mesh), renumber=s.renumber,
                        extension_groups=tuple(s.rivers) + tuple(s.drains) + tuple(s.ghbs))
    notes = list(sk.notes)
    warnings = []
    props = zone_properties(s, sk.zone_names)

    values = {name: s.head for name, _ in sk.dirichlet}
    values.update({name: 0.0 for name, _ in sk.neumann})
    for name, value in s.bc.items():
        if name not in values:
            known = ", ".join(values) or "none"
            raise ToolError(f"--bc {name}: no such boundary group; the groups are {known}")
        values[name] = value

    for name, nodes in sk.neumann:
        if name not in s.bc:
            warnings.append(f"Neumann group {name} ({len(nodes)} node{'s' if len(nodes) != 1 else ''}) is left "
                            f"at 0.0, no flux; give its nodal flux with --bc {name}=VALUE (positive inflow)")
    if not sk.dirichlet:
        if s.steady and not s.allow_floating:
            raise ToolError("a steady model with no Dirichlet group has no unique solution: nothing holds the "
                            "head; draw a Physical Curve or Physical Point named dirichlet_... (or pass "
                            "--allow-floating to write it anyway)")
        warnings.append("no Dirichlet group: nothing holds the head, so the heads float with the net flux "
                        "of the Neumann groups" + (" and the steady solve has no unique solution"
                                                   if s.steady else "; add a dirichlet_... group to anchor them"))

    if s.radial and float(sk.x.min()) < 0:
        raise ToolError(f"--radial: the radial form takes x as the radius, and the mesh reaches x = "
                        f"{float(sk.x.min()):g}; draw the section at x >= 0 (the axis at x = 0)")
    extent = max(float(np.ptp(sk.x)), float(np.ptp(sk.y)))
    params = run_parameters(s, extent, notes)

    model = skeleton_model(sk, params, props, values, s.head, s.thickness)
    extension_notes, extension_groups = add_extension(model, sk, s)
    notes += extension_notes
    if model.needs_large_capacity():
        notes.append("the model is beyond the ordinary capacity limits: its aqx2d.ext says capacity large "
                     "(as aqx2d --capacity large does)")
    model.check()  # what the simulator itself would stop on, before anything is written
    if os.path.exists(os.path.join(s.outdir, FILE_LIST_NAME)) and not s.force:
        raise ToolError(f"{s.outdir} already holds a model ({FILE_LIST_NAME}); use --force to overwrite it")
    stale_names = os.path.join(s.outdir, NAMES_FILE)
    if os.path.exists(stale_names):
        os.remove(stale_names)  # an earlier model's names must not stay beside this one
    model.write(s.outdir, check=False)
    return MeshResult(skeleton=sk, model=model, params=params, values=values, props=props, notes=notes,
                      warnings=warnings, limit_notes=limit_notes(sk), extension_groups=extension_groups)


__all__ = ["MeshSettings", "MeshResult", "Skeleton", "FILE_NAMES", "NAMES_FILE",
           "make_model", "build_skeleton", "read_gmsh", "row_lengths", "n1_of", "rcm_order",
           "zone_properties", "skeleton_model"]
