"""aqx2d-sensitivity: Morris elementary effects or Sobol indices of a model's
observations, from runs on a Dask cluster."""

from __future__ import annotations

import argparse
import sys

from .. import __version__
from ..ensemble.manager import StoppedGracefully
from ..ensemble.sensitivity import PROG, SensitivitySettings, run_sensitivity
from ..errors import ToolError
from .common import (add_cluster_options, add_model_arguments, add_run_manager_options, cluster_exe, cluster_settings,
                     list_values_attached, manager_settings, parse_times, run_cluster_command)


def build_parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Global sensitivity of the observations of the model in DIR (the wells of WELLS.csv at "
        "--times, or the measured values' names and times, and the boundary-flux sums at the same times) to "
        "the parameters of PARAMS.toml over their distributions: Morris elementary effects (OUT/morris.csv: "
        "parameter,observation,mu_star,mu,sigma) or Sobol first-order and total indices with bootstrap 95 %% "
        "intervals (OUT/sobol.csv), per observation WELL@TIME and for all well observations together "
        "(observation 'all'), with bar charts. The runs go to a Dask cluster.",
        epilog="Morris takes N trajectories of k + 1 runs (default N = 10); Sobol N base points, a power of 2, "
        "and N (k + 2) runs (default N = 256). The design comes from the seed; an interrupted analysis keeps "
        "its finished runs in OUT/runs/runs.csv and --resume runs only the others. Exit status 2 on bad input, "
        "130/143 when interrupted.")
    add_model_arguments(p)
    p.add_argument("--out", required=True, metavar="OUT", help="directory for the tables and figures")
    p.add_argument("--method", required=True, choices=("morris", "sobol"), help="the estimator")
    p.add_argument("--n", type=int, metavar="N", help="trajectories (Morris) or base points (Sobol)")
    p.add_argument("--seed", type=int, default=0, metavar="S", help="seed of the design (default %(default)s)")
    p.add_argument("--levels", type=int, default=4, metavar="L",
                   help="Morris: levels of the grid, even (default %(default)s)")
    p.add_argument("--times", metavar="T1,T2,...", help="observe every well at these times")
    p.add_argument("--measured", metavar="M.csv",
                   help="measured values name,time,value[,weight]: observed at their times unless --times is "
                        "given; their weights weigh the observations in 'all'")
    p.add_argument("--resume", action="store_true", help="complete the analysis already in OUT")
    p.add_argument("--no-figures", action="store_true", help="write the table only")
    add_cluster_options(p)
    add_run_manager_options(p)
    p.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return p


def settings_from_args(argv=None) -> SensitivitySettings:
    a = build_parser().parse_args(list_values_attached(argv, ("--times",)))
    times = parse_times(a.times) if a.times is not None else None
    if times is None and a.measured is None:
        raise ToolError("give --times T1,T2,... or --measured M.csv: nothing to observe")
    if a.n is not None:
        if a.method == "morris" and a.n < 2:
            raise ToolError(f"--n {a.n}: Morris needs at least 2 trajectories")
        if a.method == "sobol" and (a.n < 2 or a.n & (a.n - 1)):
            raise ToolError(f"--n {a.n}: Sobol needs a power of 2 (at least 2) of base points")
    if a.levels < 2 or a.levels % 2:
        raise ToolError(f"--levels {a.levels}: an even number, at least 2")
    return SensitivitySettings(directory=a.directory, parameters=a.parameters, wells=a.wells, out=a.out,
                               method=a.method, n=a.n, seed=a.seed, times=times, measured=a.measured,
                               levels=a.levels, resume=a.resume, cluster=cluster_settings(a), exe=cluster_exe(a),
                               run_timeout=a.run_timeout, keep_failed=a.keep_failed, figures=not a.no_figures,
                               manager=manager_settings(a, a.out))


def _body(argv) -> None:
    try:
        res = run_sensitivity(settings_from_args(argv))
    except StoppedGracefully:
        return
    print(f"{PROG}: {res.runs} runs ({res.failed} failed); table {res.table}")
    for path in res.figures:
        print(f"{PROG}: wrote {path}")


def main(argv=None) -> int:
    return run_cluster_command(PROG, _body, argv)


if __name__ == "__main__":
    sys.exit(main())
