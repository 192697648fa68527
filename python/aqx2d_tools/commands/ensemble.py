"""aqx2d-ensemble: the command over ``aqx2d_tools.ensemble.job``.

Parses the options into an ``EnsembleSettings``, runs the ensemble and says
what it wrote.
"""

from __future__ import annotations

import argparse
import sys

from .. import __version__
from ..ensemble.job import PROG, EnsembleSettings, run_ensemble
from ..ensemble.cluster import OK, JobFailed
from ..ensemble.manager import request_stop
from ..errors import ToolError
from .common import (add_cluster_options, add_model_arguments, add_run_manager_options, add_unit_options, cluster_exe,
                     cluster_settings, figure_units, list_values_attached, manager_settings, parse_times,
                     run_cluster_command)


def build_parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Monte Carlo runs of the aqx2d model in DIR on a Dask cluster: draws N realizations "
        "of the parameters of PARAMS.toml by Latin hypercube (or reads them), runs each, observes the "
        "wells of WELLS.csv, and writes OUT/realizations.csv, OUT/observations.csv, OUT/summary.csv, "
        "a fan chart per well and maps (PNG and VTU) of the mean and standard deviation of the head at "
        "the last level.",
        epilog="A run that fails, times out or loses its worker is recorded with its status and the "
        "ensemble goes on. Ctrl-C or SIGTERM keeps every finished realization in OUT; --resume then "
        "runs only the missing ones. Exit status 2 on bad input, 130/143 when interrupted.")
    add_model_arguments(p)
    p.add_argument("--out", required=True, metavar="OUT", help="directory for the tables and figures")
    g = p.add_argument_group("realizations")
    g.add_argument("--n", type=int, metavar="N", help="draw N realizations by Latin hypercube")
    g.add_argument("--seed", type=int, metavar="S", help="seed of the draw (the same seed draws the same)")
    g.add_argument("--realizations", metavar="R.csv",
                   help="read the realizations: a column per parameter (and optionally realization)")
    g = p.add_argument_group("observations")
    g.add_argument("--times", metavar="T1,T2,...", help="observe every well at these times")
    g.add_argument("--measured", metavar="M.csv",
                   help="measured values name,time,value[,weight]: observed at their times unless --times "
                        "is given, and drawn in the fan charts")
    p.add_argument("--resume", action="store_true",
                   help="complete the ensemble already in OUT: the missing realizations and the lost ones")
    p.add_argument("--retry-failed", action="store_true",
                   help="with --resume: run the realizations that failed again as well")
    p.add_argument("--stop", metavar="OUT", help="alone: ask the ensemble running into OUT to stop gracefully "
                   "(it finishes the runs under way and writes its tables; --resume completes it later); "
                   "the same as creating the file OUT/STOP")
    p.add_argument("--no-figures", action="store_true", help="write the tables only")
    add_unit_options(p)
    add_cluster_options(p)
    add_run_manager_options(p)
    p.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return p


def settings_from_args(argv=None) -> EnsembleSettings:
    a = build_parser().parse_args(list_values_attached(argv, ("--times",)))
    if a.stop is not None:
        raise ToolError("--stop OUT asks a running ensemble to stop; give it alone: aqx2d-ensemble --stop OUT")
    if a.realizations is not None and (a.n is not None or a.seed is not None):
        raise ToolError("--realizations reads the realizations; it does not go with --n or --seed")
    if a.realizations is None and a.n is None:
        raise ToolError("give --n N (with --seed S) to draw realizations, or --realizations R.csv")
    if a.n is not None and a.n < 1:
        raise ToolError(f"--n {a.n}: at least one realization")
    if a.retry_failed and not a.resume:
        raise ToolError("--retry-failed goes with --resume")
    times = parse_times(a.times) if a.times is not None else None
    if times is None and a.measured is None:
        raise ToolError("give --times T1,T2,... or --measured M.csv: nothing to observe")
    return EnsembleSettings(directory=a.directory, parameters=a.parameters, wells=a.wells, out=a.out, n=a.n,
                            seed=a.seed, realizations=a.realizations, times=times, measured=a.measured,
                            resume=a.resume, retry_failed=a.retry_failed, cluster=cluster_settings(a),
                            exe=cluster_exe(a), run_timeout=a.run_timeout,
                            keep_failed=a.keep_failed, figures=not a.no_figures, units=figure_units(a),
                            manager=manager_settings(a, a.out))


def _body(argv) -> None:
    argv = sys.argv[1:] if argv is None else list(argv)
    if argv and argv[0] == "--stop":
        if len(argv) != 2:
            raise ToolError("--stop OUT: give the output directory of the running ensemble, and nothing else")
        path = request_stop(argv[1])
        print(f"{PROG}: wrote {path}; the ensemble finishes the runs under way, writes its tables and stops")
        return
    s = settings_from_args(argv)
    result = run_ensemble(s)
    if result.stopped:
        print(f"{PROG}: stopped by {s.manager.stop_file}: {len(result.records)} of {result.total} "
              "realizations finished and are written; run again with --resume to complete the ensemble",
              file=sys.stderr)
    c = result.counts
    print(f"{PROG}: {len(result.records)} realizations: " + ", ".join(f"{c[k]} {k}" for k in c)
          + f"; tables in {result.out}")
    for path in result.figures:
        print(f"{PROG}: wrote {path}")
    if not c.get(OK) and not result.stopped:
        raise JobFailed(f"no realization ended ok (of {len(result.records)}); the tables in {result.out} say "
                        "why each run ended")


def main(argv=None) -> int:

    return run_cluster_command(PROG, _body, argv)


if __name__ == "__main__":
    sys.exit(main())
