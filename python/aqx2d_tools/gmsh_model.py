"""aqx2d-mesh: a gmsh mesh turned into a complete, runnable model directory.

Triangles become the mesh file (zones from the physical surfaces, numbered
1..NZONE by tag), physical curves and points whose names start with
"dirichlet" or "neumann" become the boundary node lists, each with a
one-record series at time 0.0. Nodes outside every triangle are dropped, and
the nodes are renumbered by reverse Cuthill-McKee when that shortens N1, the
longest matrix row the simulator must make room for.
"""

import argparse
import math
import os
import sys
from dataclasses import dataclass, field

import numpy as np

from . import __version__
from .cli import ToolError, note, run_command
from .fnames import FILE_LIST_NAME

PROG = "aqx2d-mesh"

TRIANGLE_TYPES = ("triangle", "triangle6", "triangle7")
POINT_TYPES = ("vertex",)
LINE_TYPES = ("line", "line3", "line4")

# Names the skeleton gives its files, in the order of the file list
# (units 5, 8, 9, 10, 11, 12, 13, 6, 15, 21, 36, 40, 41, 42, 51, 52, then 4).
FILE_NAMES = (
    "run.par", "mesh.grd", "dirichlet.bc", "neumann.bc", "zones.mat", "heads.ini",
    "thickness.dat", "listing.out", "grid.out", "balance.log", "flux.log", "heads.out",
    "nodal_vel.out", "elem_heads.out", "elem_vel.out", "spare.out", "steps.log",
)

# Capacity of the simulator, checked here only to warn early.
LIMITS = {"N": 100000, "NT": 700000, "NZONE": 340, "NP": 10000, "NQ": 10000, "N x N1": 3000000}


@dataclass
class Group:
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


def row_lengths(triangles, n):
    """Terms of each matrix row: 1 + neighbours with a larger number.

    `triangles` holds 0-based node indices; returns an (n,) integer array.
    """
    t = np.asarray(triangles, dtype=np.int64)
    pairs = np.concatenate([t[:, [0, 1]], t[:, [0, 2]], t[:, [1, 2]]])
    pairs = np.sort(pairs, axis=1)
    pairs = pairs[pairs[:, 0] != pairs[:, 1]]
    pairs = np.unique(pairs, axis=0)
    return 1 + np.bincount(pairs[:, 0], minlength=n)


def n1_of(triangles, n):
    """N1 of a numbering: the longest row, diagonal included."""
    return int(row_lengths(triangles, n).max()) if n else 0


def rcm_order(triangles, n):
    """Reverse Cuthill-McKee order of the node graph: position -> old index."""
    from scipy.sparse import coo_matrix
    from scipy.sparse.csgraph import reverse_cuthill_mckee

    t = np.asarray(triangles, dtype=np.int64)
    i = np.concatenate([t[:, 0], t[:, 0], t[:, 1], t[:, 1], t[:, 2], t[:, 2]])
    j = np.concatenate([t[:, 1], t[:, 2], t[:, 0], t[:, 2], t[:, 0], t[:, 1]])
    graph = coo_matrix((np.ones(len(i), dtype=np.int8), (i, j)), shape=(n, n)).tocsr()
    return np.asarray(reverse_cuthill_mckee(graph, symmetric_mode=True), dtype=np.int64)


def physical_groups(m):
    """The physical groups of a meshio gmsh mesh, with their cells per block."""
    groups = []
    tags = m.cell_data.get("gmsh:physical")
    for name, value in (m.field_data or {}).items():
        if name.startswith("gmsh:"):
            continue
        arr = np.asarray(value).ravel()
        if len(arr) < 2:
            continue
        g = Group(name=name, tag=int(arr[0]), dim=int(arr[1]))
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


def _block_dim(cell_type):
    if cell_type in TRIANGLE_TYPES or cell_type.startswith("quad") or cell_type.startswith("polygon"):
        return 2
    if cell_type in LINE_TYPES:
        return 1
    if cell_type in POINT_TYPES:
        return 0
    return 3


def build_skeleton(m, renumber=True):
    """Triangles, zones, node lists and numbering from a meshio gmsh mesh."""
    notes = []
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
    if any(m.cells[b].type != "triangle" for b in tri_blocks):
        notes.append("higher-order triangles: only their corner nodes are used")
    other2d = sorted({c.type for c in m.cells if _block_dim(c.type) == 2 and c.type not in TRIANGLE_TYPES})
    if other2d:
        notes.append(f"ignored cells of type {', '.join(other2d)}: the model takes triangles only")
    offsets, corners = {}, []
    for b in tri_blocks:
        offsets[b] = sum(len(c) for c in corners)
        corners.append(np.asarray(m.cells[b].data, dtype=np.int64)[:, :3])
    tri = np.concatenate(corners)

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

    # Boundary node lists from the physical curves and points.
    dirichlet, neumann = [], []
    taken = {"dirichlet": set(), "neumann": set()}
    for g in groups:
        kind = g.name.lower()
        kind = "dirichlet" if kind.startswith("dirichlet") else "neumann" if kind.startswith("neumann") else None
        if g.dim == 2:
            continue
        if kind is None:
            notes.append(f"physical group {g.name!r} is neither dirichlet... nor neumann...: ignored")
            continue
        gmsh_nodes = np.unique(np.concatenate(
            [np.asarray(m.cells[b].data, dtype=np.int64)[idx].ravel() for b, idx in g.cells.items()]
        )) if g.cells else np.zeros(0, dtype=np.int64)
        numbers = final_number[gmsh_nodes]
        if np.any(numbers == 0):
            notes.append(f"{int(np.sum(numbers == 0))} nodes of {g.name!r} belong to no triangle: dropped "
                         "(embed the point or curve in a surface)")
        numbers = np.sort(numbers[numbers > 0])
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
                    renumbered=renumbered, dropped_nodes=dropped, notes=notes)


def real(v):
    """A real as the shortest text that reads back to the same double."""
    return repr(float(v))


def _node_lines(numbers, per_line=10):
    return [" ".join(str(int(k)) for k in numbers[i:i + per_line]) for i in range(0, len(numbers), per_line)]


def boundary_file(groups, values, count_comment):
    """A unit 9 or 10 file: the count, the node list, one series record at 0.0."""
    nodes = np.concatenate([g for _, g in groups]) if groups else np.zeros(0, dtype=np.int64)
    vals = np.concatenate([np.full(len(g), values[name]) for name, g in groups]) if groups else np.zeros(0)
    lines = [f"{len(nodes)}        {count_comment}"]
    lines += _node_lines(nodes)
    lines.append("0.0")  # time of the one series record
    if len(vals):
        lines += [" ".join(real(v) for v in vals[i:i + 5]) for i in range(0, len(vals), 5)]
    else:
        lines.append("")  # the values of an empty list still take one line
    return "\n".join(lines) + "\n"


@dataclass
class RunParameters:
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
    dtmagm: float = 1.2
    iprt: int = 4
    output_times: tuple = ()


def run_parameters_file(p):
    """The unit 5 file; each read stands on its own line with a trailing note."""
    times = " ".join(real(t) for t in p.output_times)
    rows = [
        (f"{p.iprt1}", "IPRT1: input echo level (0 parameters only ... 2 everything)"),
        (f"{real(p.tetaf)} {p.lump} {p.irad}",
         "TETAF LUMP IRAD: time weight (1 implicit), lumped storage, radial flow"),
        (f"{p.itmxcg} {real(p.tolcg)}", "ITMXCG TOLCG: solver iteration limit and tolerance"),
        (f"{real(p.deltat)} {real(p.dtmax)} {real(p.tmax)}",
         "DELTAT DTMAX TMAX: first step (1e10 or more: steady state), largest step, end time"),
        (f"{real(p.dtmaga)} {real(p.dtmagm)}", "DTMAGA DTMAGM: next step = DTMAGM * step + DTMAGA"),
        (f"{p.iprt} {len(p.output_times)} {times}".rstrip(),
         "IPRT NPRT times: result files (4 all) and the output times"),
        ("0", "NR: nodes for partial output in the listing"),
    ]
    width = max(len(v) for v, _ in rows) + 4
    return "".join(f"{v.ljust(width)}{c}\n" for v, c in rows)


def mesh_file(sk):
    lines = [f"{len(sk.zone_names)} {sk.n1_after if sk.renumbered else sk.n1_before}        NZONE N1",
             f"{len(sk.x)} {len(sk.zones)}        N NT"]
    lines += [f"{a} {b} {c} {z}" for (a, b, c), z in zip(sk.triangles.tolist(), sk.zones.tolist())]
    lines += [f"{real(a)} {real(b)}" for a, b in zip(sk.x.tolist(), sk.y.tolist())]
    return "\n".join(lines) + "\n"


def zones_file(sk, props):
    rows = []
    for k, name in enumerate(sk.zone_names, start=1):
        kx, ky, ss = props[name]
        rows.append(f"{real(kx)} {real(ky)} {real(ss)}        zone {k} ({name}): KX KY SS")
    return "\n".join(rows) + "\n"


def file_list():
    return "     0\n" + "".join(f"{name}\n" for name in FILE_NAMES)


def _name_value(text, what):
    if "=" not in text:
        raise ToolError(f"{what} {text!r}: expected NAME=VALUE")
    name, value = text.split("=", 1)
    return name.strip(), value.strip()


def _finite(text, what):
    try:
        v = float(text)
    except ValueError:
        raise ToolError(f"{what}: {text!r} is not a number") from None
    if not math.isfinite(v):
        raise ToolError(f"{what}: {text!r} is not a finite number")
    return v


def build_parser():
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Turn a gmsh mesh (.msh, format 2 or 4) into a runnable aqx2d model in OUTDIR: "
        "file list, run parameters, mesh, zones, initial heads, thickness and the Dirichlet and "
        "Neumann node lists with a one-record series each.",
        epilog="Physical surfaces become the zones 1..NZONE in tag order. Physical curves and "
        "points named dirichlet* or neumann* become boundary nodes; give their values with "
        "--bc NAME=VALUE (a head for dirichlet groups, a nodal flux, positive inflow, for neumann "
        "groups). Without --tmax the end time is SS*L^2/KX for the mesh extent L. Nodes are "
        "renumbered by reverse Cuthill-McKee when that shortens N1. Exit status 2 on bad input.",
    )
    p.add_argument("mesh", metavar="MESH.msh", help="gmsh mesh file")
    p.add_argument("outdir", metavar="OUTDIR", help="model directory to write")
    p.add_argument("--head", type=float, default=0.0, help="uniform initial head (default %(default)s)")
    p.add_argument("--thickness", type=float, default=1.0, help="uniform layer thickness (default %(default)s)")
    p.add_argument("--kx", type=float, default=1e-4, help="x conductivity of every zone (default %(default)s)")
    p.add_argument("--ky", type=float, help="y conductivity of every zone (default: KX)")
    p.add_argument("--ss", type=float, default=1e-4, help="specific storage of every zone (default %(default)s)")
    p.add_argument("--zone", action="append", default=[], metavar="NAME=KX[,KY[,SS]]",
                   help="properties of one zone, by physical surface name (repeatable)")
    p.add_argument("--bc", action="append", default=[], metavar="NAME=VALUE",
                   help="value of a dirichlet*/neumann* group (repeatable; default: --head for "
                   "Dirichlet, 0.0 for Neumann)")
    p.add_argument("--tmax", type=float, help="end time (default: SS*L^2/KX)")
    p.add_argument("--dt", type=float, help="first step (default TMAX/1000)")
    p.add_argument("--dtmax", type=float, help="largest step (default TMAX/20)")
    p.add_argument("--dtmagm", type=float, default=1.2, help="step growth factor (default %(default)s)")
    p.add_argument("--dtmaga", type=float, default=0.0, help="step growth increment (default %(default)s)")
    p.add_argument("--steady", action="store_true", help="one steady-state solve instead of a transient run")
    p.add_argument("--output-times", metavar="T1,T2,...",
                   help="times of detailed output (default: 0.01, 0.05, 0.2 and 0.5 of TMAX)")
    p.add_argument("--tetaf", type=float, default=1.0,
                   help="time weight, 1 implicit, 0.5 Crank-Nicolson (default %(default)s)")
    p.add_argument("--consistent", action="store_true", help="consistent instead of lumped storage matrix")
    p.add_argument("--iprt", type=int, default=4, help="result files, 1 heads ... 4 all (default %(default)s)")
    p.add_argument("--iprt1", type=int, default=0, help="echo level of the listing (default %(default)s)")
    p.add_argument("--itmxcg", type=int, default=1000, help="solver iteration limit (default %(default)s)")
    p.add_argument("--tolcg", type=float, default=1e-12, help="solver tolerance (default %(default)s)")
    p.add_argument("--no-renumber", action="store_true", help="keep the gmsh node order")
    p.add_argument("--force", action="store_true", help="overwrite a model already in OUTDIR")
    p.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return p


def read_gmsh(path):
    """The gmsh file through meshio's gmsh reader (format 2 or 4, ASCII or binary)."""
    import contextlib
    import io

    import meshio.gmsh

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


def make_model(args):
    """Build and write the model directory; returns the skeleton and parameters."""
    for name in ("head", "thickness", "kx", "ky", "ss", "tmax", "dt", "dtmax", "dtmagm", "dtmaga", "tetaf", "tolcg"):
        v = getattr(args, name)
        if v is not None and not math.isfinite(v):
            raise ToolError(f"--{name}: {v} is not a finite number")
    m = read_gmsh(args.mesh)
    sk = build_skeleton(m, renumber=not args.no_renumber)

    ky = args.ky if args.ky is not None else args.kx
    props = {name: (args.kx, ky, args.ss) for name in sk.zone_names}
    for text in args.zone:
        name, value = _name_value(text, "--zone")
        if name not in props:
            raise ToolError(f"--zone {name}: no such zone; the zones are {', '.join(sk.zone_names)}")
        parts = [_finite(v, f"--zone {name}") for v in value.split(",")]
        if not 1 <= len(parts) <= 3:
            raise ToolError(f"--zone {text!r}: expected NAME=KX[,KY[,SS]]")
        kx = parts[0]
        props[name] = (kx, parts[1] if len(parts) > 1 else kx, parts[2] if len(parts) > 2 else args.ss)

    values = {name: args.head for name, _ in sk.dirichlet}
    values.update({name: 0.0 for name, _ in sk.neumann})
    for text in args.bc:
        name, value = _name_value(text, "--bc")
        if name not in values:
            known = ", ".join(values) or "none"
            raise ToolError(f"--bc {name}: no such boundary group; the groups are {known}")
        values[name] = _finite(value, f"--bc {name}")

    extent = max(float(np.ptp(sk.x)), float(np.ptp(sk.y)))
    if args.tmax is not None:
        tmax = args.tmax
    elif args.kx > 0 and args.ss > 0:
        tmax = float(f"{args.ss * extent * extent / args.kx:.3g}")  # time for the head to spread over the mesh
    else:
        tmax = 1.0
    if tmax <= 0:
        raise ToolError(f"--tmax {tmax}: the end time must be positive")
    if args.output_times:
        times = tuple(_finite(t, "--output-times") for t in args.output_times.split(",") if t.strip())
    else:
        times = tuple(float(f"{f * tmax:.6g}") for f in (0.01, 0.05, 0.2, 0.5))
    if len(times) > 100:
        raise ToolError(f"--output-times: {len(times)} times, the simulator takes at most 100")
    deltat = args.dt if args.dt is not None else tmax / 1000.0
    dtmax = args.dtmax if args.dtmax is not None else tmax / 20.0
    if args.steady:
        deltat = 1.0e10
    elif deltat <= 0 or dtmax <= 0:
        raise ToolError("--dt and --dtmax must be positive")
    params = RunParameters(iprt1=args.iprt1, tetaf=args.tetaf, lump=0 if args.consistent else 1,
                           itmxcg=args.itmxcg, tolcg=args.tolcg, deltat=deltat, dtmax=dtmax,
                           tmax=tmax, dtmaga=args.dtmaga, dtmagm=args.dtmagm, iprt=args.iprt,
                           output_times=times)

    os.makedirs(args.outdir, exist_ok=True)
    if os.path.exists(os.path.join(args.outdir, FILE_LIST_NAME)) and not args.force:
        raise ToolError(f"{args.outdir} already holds a model ({FILE_LIST_NAME}); use --force to overwrite it")
    contents = {
        FILE_LIST_NAME: file_list(),
        FILE_NAMES[0]: run_parameters_file(params),
        FILE_NAMES[1]: mesh_file(sk),
        FILE_NAMES[2]: boundary_file(sk.dirichlet, values, "NP: Dirichlet nodes, then their heads at time 0.0"),
        FILE_NAMES[3]: boundary_file(sk.neumann, values, "NQ: Neumann nodes, then their fluxes at time 0.0"),
        FILE_NAMES[4]: zones_file(sk, props),
        FILE_NAMES[5]: f"0 0        uniform initial head\n{real(args.head)}\n",
        FILE_NAMES[6]: f"0 0        uniform layer thickness\n{real(args.thickness)}\n",
    }
    for name, text in contents.items():
        with open(os.path.join(args.outdir, name), "w", encoding="ascii", newline="\n") as f:
            f.write(text)
    return sk, params, values


def _limit_notes(sk, n1):
    counts = {"N": len(sk.x), "NT": len(sk.zones), "NZONE": len(sk.zone_names),
              "NP": sum(len(g) for _, g in sk.dirichlet), "NQ": sum(len(g) for _, g in sk.neumann),
              "N x N1": len(sk.x) * n1}
    return [f"{k} = {v} is above the simulator's limit {LIMITS[k]}" for k, v in counts.items() if v > LIMITS[k]]


def _body(argv):
    args = build_parser().parse_args(argv)
    sk, params, values = make_model(args)
    n1 = sk.n1_after if sk.renumbered else sk.n1_before
    for text in sk.notes + _limit_notes(sk, n1):
        note(PROG, text)
    how = ("renumbered by reverse Cuthill-McKee" if sk.renumbered else
           "gmsh order kept" + ("" if args.no_renumber else " (reverse Cuthill-McKee is no shorter)"))
    print(f"{PROG}: N = {len(sk.x)} nodes ({sk.dropped_nodes} outside every triangle dropped), "
          f"NT = {len(sk.zones)} triangles")
    if args.no_renumber:
        print(f"{PROG}: N1 = {n1} ({how})")
    else:
        print(f"{PROG}: N1 = {sk.n1_before} in gmsh order, {sk.n1_after} by reverse Cuthill-McKee; {how}, N1 = {n1}")
    for k, name in enumerate(sk.zone_names, start=1):
        print(f"{PROG}: zone {k} = {name}")
    for kind, groups in (("Dirichlet", sk.dirichlet), ("Neumann", sk.neumann)):
        for name, g in groups:
            print(f"{PROG}: {kind} group {name}: {len(g)} node{'s' if len(g) != 1 else ''}, value {values[name]:g}")
    run = "steady state" if params.deltat >= 1e10 else f"TMAX = {params.tmax:g}, first step {params.deltat:g}"
    print(f"{PROG}: wrote {args.outdir} ({run}); run it with: aqx2d {args.outdir}")


def main(argv=None):
    return run_command(PROG, _body, argv)


if __name__ == "__main__":
    sys.exit(main())
