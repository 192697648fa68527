"""aqx2d-plot: PNG figures of a run, fit for a report.

The command parses its options into PlotSettings and calls
aqx2d_tools.plots.figures.make_plots, which does the work.
"""

import argparse
import sys
from typing import Optional

from .. import __version__
from ..plots.figures import PlotSettings, levels_to_draw, make_plots, outline_and_borders
from ..runs.parallel import default_jobs
from .common import Progress, note, run_command

PROG = "aqx2d-plot"

# outline_and_borders and levels_to_draw stay importable from here for scripts written before figures.py
__all__ = ["main", "build_parser", "settings_from_args", "outline_and_borders", "levels_to_draw"]


def build_parser() -> argparse.ArgumentParser:
    """The options of aqx2d-plot."""
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Draw PNG figures of the aqx2d run in DIR: a head map at each time level of the "
        "nodal heads file (head_NNNN.png; drawdown_NNNN.png with --drawdown), the mass balance "
        "(balance.png: the listing's absolute and relative errors and the percent discrepancy "
        "100 (IN - OUT) / ((IN + OUT) / 2), water released from storage counted in and water taken "
        "into storage counted out), the net boundary fluxes (fluxes.png) and the step size and "
        "solver iterations (steps.png).",
        epilog="Maps show labelled head contours, the zone borders and numbers with a legend "
        "(zone names from aqx2d.names.json when present) and the boundary nodes; a radial model "
        "(IRAD = 1) is drawn as its r-z section, r on a log axis when it spans two decades or more. "
        "Lengths and heads are shown in the model's units; times in the model's unit or, converted, in "
        "the display unit. The figures of an earlier run in the output directory are "
        "replaced; no other file there is touched. Exit status 2 on bad input or when the run left "
        "nothing to draw.",
    )
    p.add_argument("directory", metavar="DIR", help="model directory holding aqx2d.fnames")
    p.add_argument("-o", "--output", metavar="OUTDIR", help="directory for the figures (default: DIR/plots)")
    p.add_argument("--levels", type=int, default=20, help="number of contour bands (default %(default)s)")
    p.add_argument("--every", type=int, default=1, metavar="K",
                   help="draw every K-th time level only; the last is always drawn")
    p.add_argument("--drawdown", action="store_true",
                   help="also draw drawdown maps: the initial head minus the head, at each later level")
    p.add_argument("--mesh", action="store_true", help="draw every triangle edge, not just the outline")
    p.add_argument("--no-heads", action="store_true", help="draw the per-step logs only")
    p.add_argument("--length-unit", default="m", metavar="UNIT",
                   help="length unit of the model, for the labels (default %(default)s)")
    p.add_argument("--time-unit", default="s", metavar="UNIT",
                   help="time unit of the model (default %(default)s); UNIT:SHOWN shows the times in SHOWN "
                        "(s, min, h, d, wk, yr), as --display-time-unit does")
    p.add_argument("--display-time-unit", metavar="UNIT",
                   help="show times (titles, time axes, hydrographs) in UNIT, converted from --time-unit: "
                        "s, min, h, d, wk or yr; the files keep the model's times")
    p.add_argument("--drawdown-scale", choices=("shared", "each"), default="shared",
                   help="one colour scale for every drawdown map, or each map its own (default %(default)s)")
    p.add_argument("--log-time", action="store_true",
                   help="hydrographs (--observations) on a log time axis, as for a pumping test")
    p.add_argument("--dpi", type=int, default=100, help="resolution (default %(default)s)")
    p.add_argument("--jobs", type=int, default=default_jobs(), metavar="J",
                   help="processes drawing the maps (default: the cores, here %(default)s); the figures are "
                   "the same for any J")
    p.add_argument("--progress", action="store_true",
                   help="report progress on stderr even when it is not a terminal")
    p.add_argument("--observations", metavar="FILE",
                   help="observations CSV of aqx2d-obs: hydrographs.png and observed_vs_simulated.png")
    p.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return p


def settings_from_args(args: argparse.Namespace) -> PlotSettings:
    """The parsed options as PlotSettings."""
    return PlotSettings(directory=args.directory, output=args.output, levels=args.levels, every=args.every,
                        mesh=args.mesh, no_heads=args.no_heads, drawdown=args.drawdown, dpi=args.dpi,
                        length_unit=args.length_unit, time_unit=args.time_unit, observations=args.observations,
                        display_time_unit=args.display_time_unit, drawdown_scale=args.drawdown_scale,
                        log_time=args.log_time, jobs=args.jobs)


def _body(argv):
    args = build_parser().parse_args(argv)
    s = settings_from_args(args)
    what = "map" if s.drawdown else "head map"
    result = make_plots(s, progress=lambda total: Progress(PROG, what, total, forced=args.progress))
    for text in result.notes:
        note(PROG, text)
    replaced = f"; {len(result.removed)} figures of an earlier run removed" if result.removed else ""
    print(f"{PROG}: wrote {len(result.written)} figures to {result.outdir}{replaced}")


def main(argv: Optional[list] = None) -> int:
    """The command: 0 when the figures are written, 2 with one stderr line on bad input."""
    return run_command(PROG, _body, argv)


if __name__ == "__main__":
    sys.exit(main())
