"""aqx2d-ies: the iterative ensemble smoother of a model's parameters against
measured values, with the runs on a Dask cluster."""

from __future__ import annotations

import argparse
import math
import sys

from .. import __version__
from ..ensemble.manager import StoppedGracefully
from ..ensemble.smoother import PROG, IesSettings, run_ies
from ..errors import ToolError
from .common import (add_cluster_options, add_model_arguments, add_run_manager_options, cluster_exe, cluster_settings,
                     manager_settings, run_cluster_command)


def build_parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Condition an ensemble of the parameters of PARAMS.toml on the measured values of M.csv "
        "at the wells of WELLS.csv with the iterative ensemble smoother (Levenberg-Marquardt ensemble "
        "updates in the parameters' transformed space), the runs of each iteration sent to a Dask cluster. "
        "Writes OUT/iteration_K/parameters.csv and observations.csv for every iteration (0: the prior), "
        "OUT/objective.csv, the posterior fan charts and histograms, and the posterior mean model OUT/model/.",
        epilog="Realization 0 is the base (the initial values, fitted to the measured values themselves); "
        "1..N are drawn from the distributions (bounds only: normal, sigma a quarter of their width) and "
        "fitted to the measured values plus noise of sigma = 1 / weight. A failed realization drops out and "
        "is named. An interrupted smoother keeps its finished runs; --resume continues from them and gives "
        "the tables of an uninterrupted run. Exit status 2 on bad input, 130/143 when interrupted.")
    add_model_arguments(p)
    p.add_argument("--measured", required=True, metavar="M.csv", help="measured values: name,time,value[,weight]")
    p.add_argument("--out", required=True, metavar="OUT", help="directory for the tables, figures and model")
    g = p.add_argument_group("smoother")
    g.add_argument("--n", type=int, default=100, metavar="N", help="realizations besides the base (default %(default)s)")
    g.add_argument("--seed", type=int, default=0, metavar="S", help="seed of the prior, the noise and the trials")
    g.add_argument("--iterations", type=int, default=3, metavar="K", help="iterations (default %(default)s)")
    g.add_argument("--localize", type=float, metavar="DISTANCE",
                   help="taper each zone parameter's update by the Gaspari-Cohn function of the distance from "
                        "the zone's centroid to each well, zero beyond DISTANCE")
    g.add_argument("--subset", type=int, default=4, metavar="M",
                   help="realizations the lambda trials run on (default %(default)s)")
    g.add_argument("--outlier-factor", type=float, metavar="F",
                   help="drop realizations whose objective exceeds F times the median")
    g.add_argument("--lambda", dest="initial_lambda", type=float, metavar="L",
                   help="the first lambda (default: from the prior's mean objective)")
    p.add_argument("--resume", action="store_true", help="continue the smoother already in OUT")
    p.add_argument("--no-figures", action="store_true", help="write the tables and the model only")
    add_cluster_options(p)
    add_run_manager_options(p)
    p.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return p


def settings_from_args(argv=None) -> IesSettings:
    a = build_parser().parse_args(argv)
    if a.n < 2:
        raise ToolError(f"--n {a.n}: an ensemble needs at least 2 realizations")
    if a.iterations < 0:
        raise ToolError(f"--iterations {a.iterations}: 0 or more")
    if a.subset < 1:
        raise ToolError(f"--subset {a.subset}: at least 1")
    for option, v in (("--localize", a.localize), ("--outlier-factor", a.outlier_factor),
                      ("--lambda", a.initial_lambda)):
        if v is not None and not (math.isfinite(v) and v > 0):
            raise ToolError(f"{option} {v}: must be a positive number")
    return IesSettings(directory=a.directory, parameters=a.parameters, wells=a.wells, measured=a.measured,
                       out=a.out, n=a.n, seed=a.seed, iterations=a.iterations, localize=a.localize,
                       subset=a.subset, outlier_factor=a.outlier_factor, initial_lambda=a.initial_lambda,
                       resume=a.resume, cluster=cluster_settings(a), exe=cluster_exe(a), run_timeout=a.run_timeout,
                       keep_failed=a.keep_failed, figures=not a.no_figures, manager=manager_settings(a, a.out))


def _body(argv) -> None:
    try:
        res = run_ies(settings_from_args(argv))
    except StoppedGracefully:
        return
    last = res.rows[-1]
    print(f"{PROG}: {len(res.rows) - 1} iterations, {res.runs} runs; mean objective {res.rows[0][1]} -> "
          f"{last[1]}, {last[6]} realizations alive; tables in {res.out}")
    for path in res.figures:
        print(f"{PROG}: wrote {path}")


def main(argv=None) -> int:
    return run_cluster_command(PROG, _body, argv)


if __name__ == "__main__":
    sys.exit(main())
