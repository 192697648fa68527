"""aqx2d-mesh: a gmsh mesh turned into a complete, runnable model directory.

The command parses its options into MeshSettings and calls
aqx2d_tools.model.gmsh.make_model, which does the work.
"""

import argparse
import sys
from typing import Optional

from .. import __version__
from ..errors import ToolError
from ..formats.model_input import NAMES_FILE
from ..model.gmsh import MeshResult, MeshSettings, make_model
from .common import finite_number, list_values_attached, note, parse_times, run_command, warn

PROG = "aqx2d-mesh"

STORAGE_HELP = (
    "storage coefficient S of every zone (default %(default)s). The value multiplies the nodal area "
    "only: in the plane form the layer thickness scales the conductivity but not the storage, so give "
    "the storage coefficient, specific storage times thickness (dimensionless), not the specific storage"
)


def _name_value(text, what):
    if "=" not in text:
        raise ToolError(f"{what} {text!r}: expected NAME=VALUE")
    name, value = text.split("=", 1)
    return name.strip(), value.strip()


def parse_zone_option(text: str) -> tuple:
    """NAME=KX[,KY[,S]] as (name, (KX, KY or None, S or None))."""
    name, value = _name_value(text, "--zone")
    parts = [finite_number(v, f"--zone {name}") for v in value.split(",")]
    if not 1 <= len(parts) <= 3:
        raise ToolError(f"--zone {text!r}: expected NAME=KX[,KY[,S]]")
    return name, (parts[0], parts[1] if len(parts) > 1 else None, parts[2] if len(parts) > 2 else None)


def parse_bc_option(text: str) -> tuple:
    """NAME=VALUE as (name, value)."""
    name, value = _name_value(text, "--bc")
    return name, finite_number(value, f"--bc {name}")


def parse_numbers_option(option: str, text: str, fields: str) -> tuple:
    """NAME=A,B[,C] of an extension option as (name, (A, B[, C])), the count of
    numbers that of ``fields``."""
    name, value = _name_value(text, option)
    want = fields.split(",")
    parts = value.split(",")
    if len(parts) != len(want) or not name:
        raise ToolError(f"{option} {text!r}: expected NAME={fields}")
    return name, tuple(finite_number(v, f"{option} {name} {w}") for v, w in zip(parts, want))


def _zone_value(text: str) -> tuple:
    """ZONE=VALUE of --unconfined as (zone name, value)."""
    name, value = _name_value(text, "--unconfined")
    return name, finite_number(value, f"--unconfined {name}")


def parse_recharge_options(texts: list) -> dict:
    """--recharge RATE (every zone) and ZONE=RATE, as {None or zone name: rate};
    the rate of every zone first, so that a zone's own rate overrides it."""
    out: dict = {}
    for text in texts:
        if "=" in text:
            name, value = _name_value(text, "--recharge")
            out[name] = finite_number(value, f"--recharge {name}")
        else:
            out = {None: finite_number(text, "--recharge"), **{k: v for k, v in out.items() if k is not None}}
    return out


def parse_times_option(text: str) -> tuple:
    """T1,T2,... as a tuple of finite reals."""
    return tuple(parse_times(text, "--output-times"))


def build_parser() -> argparse.ArgumentParser:
    """The options of aqx2d-mesh."""
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Turn a gmsh mesh (.msh, format 2 or 4) into a runnable aqx2d model in OUTDIR: "
        "file list, run parameters, mesh, zones, initial heads, thickness and the Dirichlet and "
        f"Neumann node lists with a one-record series each, and, when the drawing names its zones or "
        f"groups, the names file {NAMES_FILE}.",
        epilog="Physical surfaces become the zones 1..NZONE in tag order. Physical curves and "
        "points named dirichlet* or neumann* become boundary nodes; give their values with "
        "--bc NAME=VALUE (a head for dirichlet groups, a nodal flux, positive inflow, for neumann "
        "groups). Physical curves of any name become rivers, drains or general-head boundaries with --river, "
        "--drain and --ghb, written with the recharge, leakage and unconfined zones to the extension input "
        "aqx2d.ext; the groups' names go to the names file beside the zone names. What the numbers mean: the conductivity is multiplied by the layer thickness "
        "(--thickness 1 makes --kx a transmissivity), the storage value is not: it acts as a storage "
        "coefficient (specific storage times thickness). Without --tmax the end time is "
        "S*L^2/(KX*thickness) for the mesh extent L. Nodes are renumbered by reverse Cuthill-McKee when that shortens N1. "
        "Refused with exit status 2, nothing written: cells other than triangles, a boundary group "
        "with nodes in no triangle (embed the point or curve in its surface), a conductivity, "
        "storage coefficient or thickness that is not positive and finite, a steady model without "
        "a Dirichlet group (unless --allow-floating); a transient one gets a warning.",
    )
    p.add_argument("mesh", metavar="MESH.msh", help="gmsh mesh file")
    p.add_argument("outdir", metavar="OUTDIR", help="model directory to write")
    p.add_argument("--head", type=float, default=0.0, help="uniform initial head (default %(default)s)")
    p.add_argument("--thickness", type=float, default=1.0,
                   help="uniform layer thickness; it multiplies the conductivity (default %(default)s)")
    p.add_argument("--kx", type=float, default=1e-4, help="x conductivity of every zone (default %(default)s)")
    p.add_argument("--ky", type=float, help="y conductivity of every zone (default: KX)")
    p.add_argument("--storage-coefficient", "--ss", dest="storage", type=float, default=1e-4, metavar="S",
                   help=STORAGE_HELP)
    p.add_argument("--zone", action="append", default=[], metavar="NAME=KX[,KY[,S]]",
                   help="conductivities and storage coefficient of one zone, by physical surface name "
                   "(repeatable)")
    p.add_argument("--bc", action="append", default=[], metavar="NAME=VALUE",
                   help="value of a dirichlet*/neumann* group (repeatable; default: --head for "
                   "Dirichlet, 0.0 for Neumann)")
    p.add_argument("--tmax", type=float, help="end time (default: S*L^2/(KX*thickness))")
    p.add_argument("--dt", type=float, help="first step (default TMAX/1000)")
    p.add_argument("--dtmax", type=float, help="largest step (default TMAX/20)")
    p.add_argument("--dtmagm", type=float, default=1.2, help="step growth factor (default %(default)s)")
    p.add_argument("--dtmaga", type=float, default=0.0, help="step growth increment (default %(default)s)")
    p.add_argument("--steady", action="store_true", help="one steady-state solve instead of a transient run")
    p.add_argument("--allow-floating", action="store_true",
                   help="write a steady model without a Dirichlet group (its heads have no unique solution)")
    p.add_argument("--radial", action="store_true",
                   help="axisymmetric radial form (IRAD = 1): x is the radius r (x >= 0), y the elevation z")
    p.add_argument("--output-times", metavar="T1,T2,...",
                   help="times of detailed output, sorted and with repeats merged "
                   "(default: 0.01, 0.05, 0.2 and 0.5 of TMAX)")
    p.add_argument("--tetaf", type=float, default=1.0,
                   help="time weight, 1 implicit, 0.5 Crank-Nicolson (default %(default)s)")
    p.add_argument("--consistent", action="store_true", help="consistent instead of lumped storage matrix")
    p.add_argument("--iprt", type=int, default=4, help="result files, 1 heads ... 4 all (default %(default)s)")
    p.add_argument("--iprt1", type=int, default=0, help="echo level of the listing (default %(default)s)")
    p.add_argument("--itmxcg", type=int, default=1000, help="solver iteration limit (default %(default)s)")
    p.add_argument("--tolcg", type=float, default=1e-12, help="solver tolerance (default %(default)s)")
    p.add_argument("--river", action="append", default=[], metavar="GROUP=STAGE,CONDUCTANCE_PER_LENGTH,BOTTOM",
                   help="a river along a physical curve: each node gets the conductance per length times its "
                   "share of the curve's length (half of each segment it ends); the river bed's bottom "
                   "(repeatable)")
    p.add_argument("--drain", action="append", default=[], metavar="GROUP=ELEVATION,CONDUCTANCE_PER_LENGTH",
                   help="a drain along a physical curve, conductance as for --river (repeatable)")
    p.add_argument("--ghb", action="append", default=[], metavar="GROUP=HEAD,CONDUCTANCE_PER_LENGTH",
                   help="a general-head boundary along a physical curve, conductance as for --river (repeatable)")
    p.add_argument("--recharge", action="append", default=[], metavar="RATE|ZONE=RATE",
                   help="areal recharge (length per time, positive into the aquifer, per unit of plan area): "
                   "of every zone, or of one zone by its surface name (repeatable)")
    p.add_argument("--leakage", action="append", default=[], metavar="ZONE=LEAKANCE,HEAD",
                   help="a leaky layer over a zone: general-head nodes at every node of the zone, conductance "
                   "the leakance (K'/b') times the node's area in the zone (repeatable)")
    p.add_argument("--outer-iterations", type=int, default=20, metavar="MAXOUT",
                   help="the most solves of one step while rivers or drains switch (default %(default)s)")
    p.add_argument("--stress-periods", action="store_true",
                   help="stress periods: the steps end at the record times of the series and the output times")
    p.add_argument("--unconfined", action="append", default=[], metavar="ZONE=SPECIFIC_YIELD",
                   help="an unconfined (water-table) zone by its surface name with its specific yield; the "
                   "thickness is then the layer's full thickness above the bottom (repeatable)")
    p.add_argument("--bottom", metavar="VALUE|FILE.csv",
                   help="the bottom of the unconfined layers: one elevation, or a CSV of points x,y,bottom "
                   "(linear between them, the nearest point's value outside them)")
    p.add_argument("--minimum-thickness", type=float, default=0.01, metavar="M",
                   help="the smallest saturated thickness of an unconfined triangle (default %(default)s)")
    p.add_argument("--no-renumber", action="store_true", help="keep the gmsh node order")
    p.add_argument("--force", action="store_true", help="overwrite a model already in OUTDIR")
    p.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return p


def settings_from_args(args: argparse.Namespace) -> MeshSettings:
    """The parsed options as MeshSettings; NAME=VALUE texts are checked here."""
    return MeshSettings(
        mesh=args.mesh, outdir=args.outdir, head=args.head, thickness=args.thickness, kx=args.kx,
        ky=args.ky, storage=args.storage, zones=dict(parse_zone_option(t) for t in args.zone),
        bc=dict(parse_bc_option(t) for t in args.bc), tmax=args.tmax, dt=args.dt, dtmax=args.dtmax,
        dtmagm=args.dtmagm, dtmaga=args.dtmaga, steady=args.steady, allow_floating=args.allow_floating,
        radial=args.radial,
        output_times=parse_times_option(args.output_times) if args.output_times else None,
        tetaf=args.tetaf, consistent=args.consistent, iprt=args.iprt, iprt1=args.iprt1,
        itmxcg=args.itmxcg, tolcg=args.tolcg, renumber=not args.no_renumber, force=args.force,
        rivers=dict(parse_numbers_option("--river", t, "STAGE,CONDUCTANCE_PER_LENGTH,BOTTOM") for t in args.river),
        drains=dict(parse_numbers_option("--drain", t, "ELEVATION,CONDUCTANCE_PER_LENGTH") for t in args.drain),
        ghbs=dict(parse_numbers_option("--ghb", t, "HEAD,CONDUCTANCE_PER_LENGTH") for t in args.ghb),
        recharge=parse_recharge_options(args.recharge),
        leakage=dict(parse_numbers_option("--leakage", t, "LEAKANCE,HEAD") for t in args.leakage),
        stress_periods=args.stress_periods, maxout=args.outer_iterations,
        unconfined=dict(_zone_value(t) for t in args.unconfined), bottom=args.bottom,
        minimum_thickness=args.minimum_thickness)


def parse_settings(argv: Optional[list] = None) -> MeshSettings:
    """MeshSettings from a command line."""
    return settings_from_args(build_parser().parse_args(list_values_attached(argv, ("--output-times",))))


def report(s: MeshSettings, r: MeshResult) -> None:
    """The notes and warnings on stderr, the summary of the model on stdout."""
    sk, params = r.skeleton, r.params
    for text in r.notes + r.limit_notes:
        note(PROG, text)
    for text in r.warnings:
        warn(PROG, text)
    how = ("renumbered by reverse Cuthill-McKee" if sk.renumbered else
           "gmsh order kept" + ("" if not s.renumber else " (reverse Cuthill-McKee is no shorter)"))
    print(f"{PROG}: N = {len(sk.x)} nodes ({sk.dropped_nodes} outside every triangle dropped), "
          f"NT = {len(sk.zones)} triangles")
    if not s.renumber:
        print(f"{PROG}: N1 = {sk.n1} ({how})")
    else:
        print(f"{PROG}: N1 = {sk.n1_before} in gmsh order, {sk.n1_after} by reverse Cuthill-McKee; {how}, "
              f"N1 = {sk.n1}")
    for k, name in enumerate(sk.zone_names, start=1):
        kx, ky, st = r.props[name]
        print(f"{PROG}: zone {k} = {name}: KX {kx:g}, KY {ky:g}, S {st:g}")
    for kind, groups in (("Dirichlet", sk.dirichlet), ("Neumann", sk.neumann)):
        for name, g in groups:
            print(f"{PROG}: {kind} group {name}: {len(g)} node{'s' if len(g) != 1 else ''}, value {r.values[name]:g}")
    for line in r.extension_groups:
        print(f"{PROG}: {line}")
    ext = r.model.extension
    if ext is not None and ext.recharge is not None:
        rates = ", ".join(f"zone {k + 1} {v:g}" for k, v in enumerate(ext.recharge.values[0].tolist()))
        print(f"{PROG}: recharge {rates}")
    run = "steady state" if params.steady else f"TMAX = {params.tmax:g}, first step {params.deltat:g}"
    large = "--capacity large " if r.model.needs_large_capacity() else ""
    print(f"{PROG}: wrote {s.outdir} ({run}); run it with: aqx2d {large}{s.outdir}")


def _body(argv):
    s = parse_settings(argv)
    report(s, make_model(s))


def main(argv: Optional[list] = None) -> int:
    """The command: 0 when the model is written, 2 with one stderr line when refused."""
    return run_command(PROG, _body, argv)


if __name__ == "__main__":
    sys.exit(main())
