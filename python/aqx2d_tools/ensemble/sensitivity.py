"""Global sensitivity of a model's observations to its parameters: Morris
elementary effects or Sobol indices, from runs on a Dask cluster.

The design (Morris trajectories or Saltelli's matrices) lives in the unit
cube; a coordinate u becomes a parameter value through the quantile of the
parameter's distribution (or, without one, uniformly between its bounds in
the space of its transform). Where a distribution has an unbounded tail,
the ends 0 and 1 of the cube stand for its 0.5 % and 99.5 % quantiles.

The observations are the wells at the given times (or the measured values'
names and times), each named ``WELL@TIME``; the four boundary-flux sums are
observed at the same times. ``all`` is the weighted sum of squares of every
well observation's deviation from its mean over the runs (Sobol) or the
weighted norm of the change of all well observations (Morris), with the
measured values' weights (1 without measured values).
"""

from __future__ import annotations

import json
import math
import os
import sys
from dataclasses import dataclass, field
from typing import Any, Optional, Sequence

import numpy as np

import pandas as pd

from ..analysis import (MorrisDesign, jansen_indices, morris_design, morris_indices, saltelli_design,
                        weighted_spread)
from ..errors import ToolError
from ..plots.sensitivity_figures import morris_figures, sobol_figures
from ..runs import observations as ob
from ..runs.observations import RESERVED
from .cluster import ClusterSettings, RunSetup, check_workers
from .job import (base_model, digest, model_digest, on_cluster, read_inputs, run_setup, write_csv,
                  write_job_file)
from .journal import RunJournal, observation_label, run_through_journal, simulated_rows
from .manager import ManagerSettings, StoppedGracefully, clear_stop
from .parameters import Parameter, draw_values, format_value
from .realization import input_files

PROG = "aqx2d-sensitivity"
MORRIS_COLUMNS = ("parameter", "observation", "mu_star", "mu", "sigma")
SOBOL_COLUMNS = ("parameter", "observation", "S1", "S1_low", "S1_high", "ST", "ST_low", "ST_high")
JOB_FORMAT = "aqx2d-sensitivity 1"
TAIL = 0.005  # the quantile that the ends of the cube stand for on an unbounded tail


@dataclass
class SensitivitySettings:
    """What the command was asked to do."""

    directory: str
    parameters: str
    wells: str
    out: str
    method: str = "morris"
    n: Optional[int] = None  # Morris: trajectories (default 10); Sobol: base points (default 256)
    seed: int = 0
    times: Optional[list] = None
    measured: Optional[str] = None
    levels: int = 4
    resamples: int = 1000
    resume: bool = False
    cluster: ClusterSettings = field(default_factory=ClusterSettings)
    exe: Optional[str] = None
    run_timeout: Optional[float] = None
    keep_failed: bool = False
    figures: bool = True
    manager: ManagerSettings = field(default_factory=ManagerSettings)


def unit_to_values(params: Sequence[Parameter], u: np.ndarray) -> np.ndarray:
    """Parameter values (rows) of points of the unit cube (rows)."""
    u = np.asarray(u, dtype=float)
    cols = []
    for j, p in enumerate(params):
        uj = u[:, j]
        if p.distribution is None:
            lo, hi = p.transformed_bounds()
            if not (math.isfinite(lo) and math.isfinite(hi)):
                raise p.fail("distribution", "missing, and the bounds do not close the range; a sensitivity "
                                             "analysis needs a distribution or both bounds")
            cols.append(np.array([p.untransformed(lo + x * (hi - lo)) for x in uj]))
            continue
        bounded = p.distribution in ("uniform", "loguniform") or (p.lower is not None and p.upper is not None
                                                                  and not (p.distribution == "lognormal"
                                                                           and p.lower <= 0.0))
        q = uj if bounded else TAIL + (1.0 - 2.0 * TAIL) * uj
        q = np.clip(q, np.finfo(float).tiny, np.nextafter(1.0, 0.0))
        cols.append(draw_values(p, q))
    return np.column_stack(cols)


@dataclass
class SensitivityJob:
    """A sensitivity analysis ready to run."""

    params: list
    labels: list  # observation names WELL@TIME, wells first, then the flux sums
    wells_count: int  # how many of the labels are well observations (they make up "all")
    weights: np.ndarray  # of the well observations
    setup: RunSetup
    design: Any
    values: np.ndarray  # parameter values of every run, in design order
    fingerprint: dict = field(default_factory=dict)


def observation_requests(wells, measured, times):
    """The requests: every well at the times (or each measured value once),
    then the four flux sums at the same times."""
    req = ob.requests(wells, None if times is not None else measured, times)
    req = req[["name", "time"] + (["weight"] if "weight" in req.columns else [])].drop_duplicates(
        subset=["name", "time"], ignore_index=True)
    wells_req = req[~req["name"].isin(RESERVED)].reset_index(drop=True)
    ts = sorted(set(float(t) for t in (times if times is not None else wells_req["time"])))
    flux = pd.DataFrame({"name": np.repeat(list(RESERVED), len(ts)), "time": np.tile(ts, len(RESERVED))})
    return wells_req, flux


def prepare_sensitivity(s: SensitivitySettings) -> SensitivityJob:
    """Read and check everything before any run, and lay out the design."""
    model, params, editor, wells = read_inputs(s.directory, s.parameters, s.wells)
    measured = ob.read_measured(s.measured) if s.measured else None
    wells_req, flux = observation_requests(wells, measured, s.times)
    if not len(wells_req):
        raise ToolError("no well to observe: the sensitivity of the flux sums alone is not asked for")
    ob.locate(model.mesh, wells[wells["name"].isin(set(wells_req["name"]))])
    req = pd.concat([wells_req[["name", "time"]], flux], ignore_index=True)
    base = base_model(model, req)
    setup = run_setup(base, params, editor, wells, req, s, field=False)
    weights = (wells_req["weight"].to_numpy(dtype=float) if "weight" in wells_req.columns and s.times is None
               else np.ones(len(wells_req)))
    k = len(params)
    if s.method == "morris":
        design = morris_design(k, s.n or 10, levels=s.levels, seed=s.seed)
        unit = design.rows()
    else:
        design = saltelli_design(k, s.n or 256, seed=s.seed)
        unit = design.points()
    values = unit_to_values(params, unit)
    labels = [observation_label(n, t) for n, t in zip(req["name"], req["time"])]
    fp = {"format": JOB_FORMAT, "model": model_digest(input_files(model)),
          "design": digest(json.dumps([s.method, s.levels] + [[format_value(v) for v in row]
                                                             for row in values.tolist()]).encode()),
          "observations": digest(json.dumps(labels + [format_value(w) for w in weights]).encode())}
    return SensitivityJob(params=params, labels=labels, wells_count=len(wells_req), weights=weights, setup=setup,
                          design=design, values=values, fingerprint=fp)


def check_job(out: str, fingerprint: dict) -> None:
    """Refuse to resume another analysis than this one."""
    path = os.path.join(out, "job.json")
    try:
        with open(path, encoding="utf-8") as f:
            old = json.load(f)
    except FileNotFoundError:
        raise ToolError(f"{path}: missing; {out} does not hold an analysis to resume") from None
    except (OSError, ValueError) as err:
        raise ToolError(f"{path}: unreadable ({err}); cannot resume") from None
    for key, value in fingerprint.items():
        if old.get(key) != value:
            raise ToolError(f"--resume: the analysis in {out} has another {key} (the model, the parameters, "
                            "the method, --n, --seed, --levels and the observations must be the same), "
                            "or choose another --out")


def start_job(out: str, fingerprint: dict) -> None:
    os.makedirs(out, exist_ok=True)
    write_job_file(os.path.join(out, "job.json"), fingerprint)


@dataclass
class SensitivityResult:
    out: str
    table: str
    runs: int
    failed: int
    figures: list = field(default_factory=list)


def _real(v: float) -> str:
    return format_value(v)


def morris_rows(job: SensitivityJob, sim: np.ndarray) -> tuple[list, Any]:
    """The rows of morris.csv: per parameter, each observation then ``all``;
    trajectories with a failed run left out."""
    d = job.design
    per = sim.reshape(d.trajectories, d.dimension + 1, -1)
    whole = np.all(np.isfinite(per), axis=(1, 2))
    if np.count_nonzero(whole) < 2:
        raise ToolError(f"only {np.count_nonzero(whole)} trajectories ran without a failed run; "
                        "Morris effects need at least 2")
    kept = MorrisDesign(points=d.points[whole], order=d.order[whole], sign=d.sign[whole], delta=d.delta)
    rows_sim = per[whole].reshape(-1, per.shape[2])
    each = morris_indices(kept, rows_sim)
    together = morris_indices(kept, rows_sim[:, :job.wells_count], weights=job.weights)
    rows = []
    for i, p in enumerate(job.params):
        for j, label in enumerate(job.labels):
            rows.append([p.name, label, _real(each.mu_star[i, j]), _real(each.mu[i, j]), _real(each.sigma[i, j])])
        rows.append([p.name, "all", _real(together.mu_star[i, 0]), _real(together.mu[i, 0]),
                     _real(together.sigma[i, 0])])
    return rows, together


def sobol_rows(job: SensitivityJob, sim: np.ndarray, resamples: int, seed: int) -> tuple[list, Any]:
    """The rows of sobol.csv: per parameter, each observation then ``all``;
    base points with a failed run (in any of their k + 2 runs) left out."""
    d = job.design
    fa, fb, fab = d.split(sim)
    whole = np.all(np.isfinite(fa), axis=1) & np.all(np.isfinite(fb), axis=1) \
        & np.all(np.isfinite(fab), axis=(0, 2))
    if np.count_nonzero(whole) < 2:
        raise ToolError(f"only {np.count_nonzero(whole)} base points ran without a failed run; "
                        "Sobol indices need at least 2")
    fa, fb, fab = fa[whole], fb[whole], fab[:, whole]
    w = job.weights
    nw = job.wells_count
    all_points = np.concatenate([fa[:, :nw], fb[:, :nw], fab[:, :, :nw].reshape(-1, nw)])
    spread = weighted_spread(all_points, w)
    n = fa.shape[0]
    fa_all, fb_all, fab_all = spread[:n], spread[n:2 * n], spread[2 * n:].reshape(len(job.params), n)
    res = jansen_indices(np.column_stack([fa, fa_all]), np.column_stack([fb, fb_all]),
                         np.concatenate([fab, fab_all[:, :, None]], axis=2), resamples=resamples, seed=seed)
    rows = []
    for i, p in enumerate(job.params):
        for j, label in enumerate(job.labels + ["all"]):
            rows.append([p.name, label] + [_real(a[i, j]) for a in (res.s1, res.s1_low, res.s1_high, res.st,
                                                                    res.st_low, res.st_high)])
    return rows, res


def run_sensitivity(s: SensitivitySettings, client: Any = None, out=print) -> SensitivityResult:
    """Run (or, with resume, complete) the analysis of the settings and write
    its table and figures."""
    job = prepare_sensitivity(s)
    if os.path.exists(s.out) and not os.path.isdir(s.out):
        raise ToolError(f"--out {s.out}: exists and is not a directory")
    journal = RunJournal(os.path.join(s.out, "runs"), [p.name for p in job.params], job.labels)
    holds = os.path.exists(journal.path) or os.path.exists(os.path.join(s.out, "job.json"))
    if holds and not s.resume:
        raise ToolError(f"--out {s.out} already holds the runs of an analysis; give --resume to complete it, "
                        "or choose another --out")
    if holds:
        check_job(s.out, job.fingerprint)
    runs = [(str(k + 1), row) for k, row in enumerate(job.values.tolist())]

    def go(c):
        threads = check_workers(c, s.exe)  # the cluster is there before OUT is touched
        if not holds:
            start_job(s.out, job.fingerprint)
        clear_stop(s.manager)
        journal.open(holds)
        done = sum(1 for label, v in runs if journal.finished(label, v) is not None)
        if s.resume:
            print(f"{PROG}: resuming: {done} of {len(runs)} runs already finished", file=sys.stderr)
        try:
            return run_through_journal(c, job.setup, journal, runs, tag=PROG,
                                       note=lambda text: print(f"{PROG}: {text}", file=sys.stderr),
                                       threads=threads, manager=s.manager, names=[p.name for p in job.params],
                                       failed_dir=os.path.join(s.out, "failed"))
        except StoppedGracefully:
            ended = sum(1 for label, v in runs if journal.finished(label, v) is not None)
            print(f"{PROG}: stopped by {s.manager.stop_file}: {ended} of {len(runs)} runs finished and are "
                  f"kept in {journal.path}; run again with --resume to complete the analysis", file=sys.stderr)
            raise

    entries = on_cluster(client, s.cluster, go)
    sim = simulated_rows(entries, len(job.labels))
    failed = int(np.count_nonzero(~np.all(np.isfinite(sim), axis=1)))
    if s.method == "morris":
        rows, shown = morris_rows(job, sim)
        table = os.path.join(s.out, "morris.csv")
        write_csv(table, MORRIS_COLUMNS, rows)
    else:
        rows, shown = sobol_rows(job, sim, s.resamples, s.seed)
        table = os.path.join(s.out, "sobol.csv")
        write_csv(table, SOBOL_COLUMNS, rows)
    figures = []
    if s.figures:
        names = [p.name for p in job.params]
        figures = (morris_figures(s.out, names, shown) if s.method == "morris"
                   else sobol_figures(s.out, names, shown))
    return SensitivityResult(out=s.out, table=table, runs=len(runs), failed=failed, figures=figures)
