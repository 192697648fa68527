"""aqx2d-vtk: the results of a run as a VTU time series for ParaView.

The command parses its options into VtkSettings and calls aqx2d_tools.runs.vtu_series.convert,
which does the work.
"""

import argparse
import sys
from typing import Optional

from .. import __version__
from ..runs.parallel import default_jobs
from ..runs.vtu_series import VtkSettings, convert
from ..units import UNIT_ROLES
from .common import Progress, run_command

PROG = "aqx2d-vtk"


def build_parser() -> argparse.ArgumentParser:
    """The options of aqx2d-vtk."""
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Convert the result files of an aqx2d run in DIR into one VTU file per "
        "time level and a .pvd collection (open the .pvd in ParaView as a time series).",
        epilog="Point data: head (unit 40), drawdown (the initial head minus the head), darcy_flux "
        "(specific discharge, unit 41), boundary_type (0 none, 1 Dirichlet, 2 Neumann, 3 both). Cell "
        "data: zone, conductivity_x, conductivity_y, storage (the zone's values), thickness, "
        "element_head (unit 42), element_darcy_flux (unit 51). Field data: TimeValue, the time of "
        "the level. Files that IPRT did not select are empty; their arrays are left out. The VTU "
        "files of an earlier conversion with the same prefix are replaced. Exit status 2 on bad "
        "input or when the run left no time level to convert.",
    )
    p.add_argument("directory", metavar="DIR", help="model directory holding aqx2d.fnames")
    p.add_argument("-o", "--output", metavar="OUTDIR",
                   help="directory for the VTU and PVD files (default: DIR/vtk)")
    p.add_argument("--prefix", default="aqx2d", help="base name of the files (default: %(default)s)")
    p.add_argument("--jobs", type=int, default=default_jobs(), metavar="J",
                   help="processes writing the time levels' files (default: the cores, here %(default)s); "
                   "the files are the same for any J")
    p.add_argument("--progress", action="store_true",
                   help="report progress on stderr even when it is not a terminal")
    p.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return p


def settings_from_args(args: argparse.Namespace) -> VtkSettings:
    """The parsed options as VtkSettings."""
    return VtkSettings(directory=args.directory, output=args.output, prefix=args.prefix, jobs=args.jobs)


def _body(argv):
    args = build_parser().parse_args(argv)
    result = convert(settings_from_args(args),
                     progress=lambda total: Progress(PROG, "time level", total, forced=args.progress))
    print(f"{PROG}: {written_text(result)}")


def written_text(result) -> str:
    """What the conversion wrote, in words: `wrote 5 time levels to OUT/aqx2d.pvd
    (nodal heads, nodal velocities, element heads)`."""
    what = ", ".join(["nodal heads"] + [UNIT_ROLES[u] for u in result.units])
    replaced = f"; {len(result.removed)} files of an earlier conversion removed" if result.removed else ""
    return f"wrote {len(result.files)} time levels to {result.pvd} ({what}){replaced}"


def main(argv: Optional[list] = None) -> int:
    """The command: 0 when the series is written, 2 with one stderr line on bad input."""
    return run_command(PROG, _body, argv)


if __name__ == "__main__":
    sys.exit(main())
