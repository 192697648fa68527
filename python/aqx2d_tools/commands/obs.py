"""aqx2d-obs: simulated values at observation wells, beside measured ones.

With --run the model is copied to a scratch directory, given the output
times the observations need, run there and read back; without it, the
results already in DIR are read. Writes name,time,simulated (and
measured,residual,weight), with --run the simulated curve of every step end
beside it (FILE.curve.csv, which aqx2d-plot --observations draws), and prints, per well and overall, the count, the
mean error, the RMSE and the largest absolute residual.
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
from dataclasses import dataclass
from typing import TYPE_CHECKING, List, Optional

from .. import __version__
from ..errors import ToolError
from ..model.model import Model
from ..runs import observations as ob
from .common import list_values_attached, parse_times, run_command

if TYPE_CHECKING:
    import pandas

PROG = "aqx2d-obs"


@dataclass
class Settings:
    """The options of one aqx2d-obs command."""

    directory: str
    wells: str
    measured: Optional[str]
    times: Optional[List[float]]
    out: str
    run: bool
    exe: Optional[str]
    timeout: Optional[float]
    every_step: bool = False


def build_parser() -> argparse.ArgumentParser:
    """The command line of aqx2d-obs."""
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Simulated heads at observation wells (and boundary flux sums) of the aqx2d model in "
        "DIR, beside measured values: writes a CSV name,time,simulated[,measured,residual,weight] and "
        "prints per well and overall the count, mean error, RMSE and largest absolute residual.",
        epilog="WELLS.csv has the header name,x,y; the measured values file name,time,value[,weight] "
        "(weight 1 when not given). The names dirichlet_inflow, dirichlet_outflow, neumann_inflow and "
        "neumann_outflow observe the sums of the listing's flux table; with the extension input aqx2d.ext, "
        "river_inflow, river_outflow, drain_outflow, ghb_inflow, ghb_outflow and recharge the rates of its "
        "budget log, per head-dependent group as river_outflow:GROUP (a recorded name or the number). A head is interpolated linearly "
        "in its triangle and in time between the two time levels around each time. Residual = measured "
        "- simulated. Exit status 2 on bad input.",
    )
    p.add_argument("directory", metavar="DIR", help="model directory holding aqx2d.fnames")
    p.add_argument("wells", metavar="WELLS.csv", help="observation wells: name,x,y")
    p.add_argument("--measured", metavar="M.csv", help="measured values: name,time,value[,weight]")
    p.add_argument("--times", metavar="T1,T2,...", help="observation times for every well of WELLS.csv")
    p.add_argument("--out", metavar="FILE", help="CSV to write (default: DIR/observations.csv)")
    p.add_argument("--run", action="store_true",
                   help="run a copy of the model with the output times the observations need "
                   "(DIR itself is not changed)")
    p.add_argument("--every-step", action="store_true",
                   help="with --run: add rows of every well at the end of every step to the table too (as many "
                   "steps as the simulator's 100 output times hold), without a measured value (the "
                   "hydrographs of aqx2d-plot --observations follow the run without it: --run writes the "
                   "curve beside the table, FILE.curve.csv)")
    p.add_argument("--exe", metavar="PATH", help="the simulator (default: $AQX2D, else aqx2d on PATH)")
    p.add_argument("--timeout", type=float, metavar="S", help="with --run: stop the run after S seconds")
    p.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return p


def settings(argv: Optional[List[str]] = None) -> Settings:
    """The settings of a command line; bad values raise ToolError."""
    a = build_parser().parse_args(list_values_attached(argv, ("--times",)))
    times = parse_times(a.times) if a.times is not None else None
    if a.timeout is not None and not a.timeout > 0:
        raise ToolError("--timeout must be positive")
    if a.every_step and not a.run:
        raise ToolError("--every-step observes the steps of a run of its own: give --run too")
    return Settings(directory=a.directory, wells=a.wells, measured=a.measured, times=times,
                    out=a.out or os.path.join(a.directory, "observations.csv"), run=a.run, exe=a.exe,
                    timeout=a.timeout, every_step=a.every_step)


def _table(stats) -> str:
    lines = [f"{'name':<20} {'count':>6} {'mean error':>14} {'RMSE':>14} {'max |residual|':>14}"]
    for row in stats.itertuples(index=False):
        if row.count:
            lines.append(f"{row.name:<20} {row.count:>6d} {row.mean_error:>14.6g} {row.rmse:>14.6g} "
                         f"{row.max_abs_residual:>14.6g}")
        else:
            lines.append(f"{row.name:<20} {row.count:>6d} {'-':>14} {'-':>14} {'-':>14}")
    return "\n".join(lines)


def _ranges(obs) -> str:
    lines = [f"{'name':<20} {'count':>6} {'lowest':>14} {'highest':>14}"]
    for name, g in obs.groupby("name", sort=False):
        lines.append(f"{name:<20} {len(g):>6d} {g['simulated'].min():>14.6g} {g['simulated'].max():>14.6g}")
    return "\n".join(lines)


def observe_command(s: Settings) -> "pandas.DataFrame":
    """Extract the observations the settings ask for; returns them."""

    wells = ob.read_wells(s.wells)
    measured = ob.read_measured(s.measured) if s.measured else None
    if s.run:
        model = Model.read(s.directory)
        with tempfile.TemporaryDirectory(prefix="aqx2d-obs-") as scratch:
            obs, _ = ob.observe(model, wells, measured, s.times, exe=s.exe,
                                workdir=os.path.join(scratch, "model"), timeout=s.timeout,
                                every_step=s.every_step)
    else:
        obs = ob.observe_results(s.directory, wells, measured, s.times)
    ob.write_observations(obs, s.out)
    return obs


def _body(argv):

    s = settings(argv)
    obs = observe_command(s)
    print(f"{PROG}: wrote {len(obs)} observations to {s.out}")
    if "dry" in obs.columns and (obs["dry"] == 1.0).any():
        print(f"{PROG}: {int((obs['dry'] == 1.0).sum())} observations are dry (the simulated head at or below "
              "the bottom of the unconfined layer at the well; column dry)")
    if "residual" in obs.columns and obs["residual"].notna().any():
        print(_table(ob.summary(obs)))
    else:
        print(_ranges(obs))


def main(argv: Optional[List[str]] = None) -> int:
    """The aqx2d-obs command; returns its exit status."""
    return run_command(PROG, _body, argv)


if __name__ == "__main__":
    sys.exit(main())
