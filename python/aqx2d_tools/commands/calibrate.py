"""aqx2d-calibrate: the command over ``aqx2d_tools.ensemble.calibration``.

Parses the options into a ``CalibrationSettings`` and runs the calibration.
"""

from __future__ import annotations

import argparse
import math
import os
import sys

from .. import __version__
from ..ensemble.calibration import PROG, CalibrationSettings, run_calibration
from ..ensemble.manager import STOP_FILE, StoppedGracefully
from ..errors import ToolError
from .common import (add_cluster_options, add_model_arguments, add_unit_options, cluster_exe, cluster_settings,
                     figure_units, run_cluster_command)


def build_parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Fit the parameters of PARAMS.toml to the measured values of M.csv at the wells of "
        "WELLS.csv by weighted least squares on the transformed parameters (trust-region reflective, "
        "within the bounds), with the runs of each Jacobian sent to a Dask cluster together. Writes "
        "OUT/iterations.csv, OUT/parameters.csv (estimates and linearized 95 % intervals), "
        "OUT/correlation.csv, OUT/residuals.csv, OUT/rmse.csv (per well), OUT/summary.txt (the objective, "
        "the standard error of the residuals in the units of the data, the degrees of freedom, flagged "
        "parameters), the calibrated model OUT/model/ and its hydrographs.",
        epilog="The residual of a measured value is sqrt(weight) * (measured - simulated); values of weight 0 "
        "are not counted. The 95 % intervals are estimate +- t sd with t the 0.975 quantile of Student's t "
        "with (values - parameters) degrees of freedom, sd from s^2 (J^T W J)^-1. A failed run at a "
        "trial step or in its Jacobian rejects the step (the trust region shrinks). Exit status 1 when "
        "the fit cannot start or go on, 2 on bad input, 130/143 when interrupted.")
    add_model_arguments(p)
    p.add_argument("--measured", required=True, metavar="M.csv", help="measured values: name,time,value[,weight]")
    p.add_argument("--out", required=True, metavar="OUT", help="directory for the tables, figures and model")
    g = p.add_argument_group("fit")
    g.add_argument("--jacobian", choices=("forward", "central"), default="forward",
                   help="finite differences of the Jacobian (default %(default)s)")
    g.add_argument("--step", type=float, default=1e-3, metavar="H",
                   help="finite-difference step: H in log10 units for transform = log, H times the value "
                        "otherwise (default %(default)s)")
    g.add_argument("--xtol", type=float, default=1e-8, help="stop when the step is this small, relatively")
    g.add_argument("--ftol", type=float, default=1e-8, help="stop when the objective changes this little, relatively")
    g.add_argument("--gtol", type=float, default=1e-8, help="stop when the gradient is this small")
    g.add_argument("--max-evaluations", type=int, metavar="K",
                   help="give up after K trial points (each is one round of runs)")
    g.add_argument("--starts", type=int, default=0, metavar="N",
                   help="also fit from N Latin hypercube points within the bounds (uniform in the space of "
                        "each transform), all sent to the cluster together; the best fit is kept and the "
                        "summary says how many starts reached it")
    g.add_argument("--seed", type=int, help="seed of the --starts points")
    p.add_argument("--force", action="store_true", help="overwrite an earlier calibration in OUT")
    p.add_argument("--no-figures", action="store_true", help="write the tables and the model only")
    add_unit_options(p)
    p.add_argument("--resume", action="store_true",
                   help="continue the fit of OUT: the runs its journal OUT/runs.csv holds are not run again")
    add_cluster_options(p)
    p.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return p


def settings_from_args(argv=None) -> CalibrationSettings:
    a = build_parser().parse_args(argv)
    for option, v in (("--step", a.step), ("--xtol", a.xtol), ("--ftol", a.ftol), ("--gtol", a.gtol)):
        if not (math.isfinite(v) and v > 0):
            raise ToolError(f"{option} {v}: must be a positive number")
    if a.max_evaluations is not None and a.max_evaluations < 1:
        raise ToolError(f"--max-evaluations {a.max_evaluations}: at least 1")
    if a.starts < 0:
        raise ToolError(f"--starts {a.starts}: 0 or more")
    return CalibrationSettings(directory=a.directory, parameters=a.parameters, wells=a.wells, measured=a.measured,
                               out=a.out, jacobian=a.jacobian, step=a.step, xtol=a.xtol, ftol=a.ftol, gtol=a.gtol,
                               max_evaluations=a.max_evaluations, cluster=cluster_settings(a), exe=cluster_exe(a),
                               run_timeout=a.run_timeout, keep_failed=a.keep_failed, figures=not a.no_figures,
                               starts=a.starts, seed=a.seed, force=a.force, units=figure_units(a), resume=a.resume)


def _body(argv) -> None:
    s = settings_from_args(argv)
    try:
        run_calibration(s)
    except StoppedGracefully:
        print(f"{PROG}: stopped by {os.path.join(s.out, STOP_FILE)}: the finished runs are kept in "
              f"{os.path.join(s.out, 'runs.csv')}; run again with --resume to continue the fit", file=sys.stderr)


def main(argv=None) -> int:

    return run_cluster_command(PROG, _body, argv)


if __name__ == "__main__":
    sys.exit(main())
