"""The iterative ensemble smoother on a model: a prior ensemble of the
parameters, runs on a Dask cluster, Levenberg-Marquardt ensemble updates
against the measured values, and the tables of every iteration.

The ensemble works in the parameters' transformed space (log10 for
``transform = "log"``). Realization 0 is the base: the initial values,
fitted to the measured values themselves; realizations 1..N are drawn from
the parameters' distributions (a parameter with bounds only is normal
around its initial value with sigma a quarter of the bounds' width, clipped
to them) and fitted to the measured values plus one draw of the noise each
(sigma = 1 / weight). Everything random comes from the seed: the prior from
(seed, 0), the noise from (seed, 1), the trials' subset of iteration k from
(seed, k), so a resumed run repeats the uninterrupted one.

``OUT/iteration_K/parameters.csv`` (``realization`` and one column per
parameter, untransformed) and ``OUT/iteration_K/observations.csv``
(``realization,name,time,simulated``) hold the ensemble after iteration K
(0: the prior); ``OUT/iteration_K/runs.csv`` journals every run of the
iteration, trials included, so that an iteration cut short reruns only its
missing runs. ``OUT/objective.csv`` has one row per iteration: the
objective's mean, sd, min and max over the realizations alive, the lambda
taken (empty for the prior and for an iteration whose update was refused),
the count alive and ``base``: ``kept`` while the base realization is among
them, ``lost`` on the rows of the iteration where it failed and of every one
after (their statistics are over the drawn realizations only). The objective of a realization is the weighted sum of
squares of its residuals against its own targets.
"""

from __future__ import annotations

import csv
import json
import math
import os
import sys
from dataclasses import dataclass, field
from typing import Any, Optional, Sequence

import numpy as np

from ..analysis import (EnsembleState, SmootherOptions, continue_smoother, first_lambda, localizer_from_distances,
                       perturbed_targets, start_state)
from ..errors import ToolError
from ..plots.smoother_figures import smoother_figures
from ..runs.observations import RESERVED
from .cluster import ClusterSettings, RunSetup, check_workers
from .job import digest, fit_setup, model_digest, on_cluster, write_csv, write_job_file
from .journal import RunJournal, observation_label, run_through_journal, simulated_rows
from .manager import ManagerSettings, StoppedGracefully, clear_stop
from .parameters import Parameter, draw_values, format_value
from .realization import input_files
from .tables import summarize

PROG = "aqx2d-ies"
OBJECTIVE_COLUMNS = ("iteration", "mean", "sd", "min", "max", "lambda", "alive", "base")
# the base column: whether the base realization is among those alive
BASE_KEPT, BASE_LOST = "kept", "lost"
JOB_FORMAT = "aqx2d-ies 1"
BASE = 0


@dataclass
class IesSettings:
    """What the command was asked to do."""

    directory: str
    parameters: str
    wells: str
    measured: str
    out: str
    n: int = 100
    seed: int = 0
    iterations: int = 3
    localize: Optional[float] = None
    subset: int = 4
    outlier_factor: Optional[float] = None
    initial_lambda: Optional[float] = None
    resume: bool = False
    cluster: ClusterSettings = field(default_factory=ClusterSettings)
    exe: Optional[str] = None
    run_timeout: Optional[float] = None
    keep_failed: bool = False
    figures: bool = True
    manager: ManagerSettings = field(default_factory=ManagerSettings)


def transformed_rows(params: Sequence[Parameter], values: np.ndarray) -> np.ndarray:
    return np.array([[p.transformed(v) for p, v in zip(params, row)] for row in np.atleast_2d(values)], dtype=float)


def untransformed_rows(params: Sequence[Parameter], q: np.ndarray) -> np.ndarray:
    return np.array([[p.untransformed(v) for p, v in zip(params, row)] for row in np.atleast_2d(q)], dtype=float)


def values_of(params: Sequence[Parameter], q: np.ndarray) -> np.ndarray:
    """The model values of transformed rows; a coordinate at the initial
    value's transform takes the initial value itself (10 ** log10(v) need
    not be v)."""
    initial = np.array([p.value for p in params], dtype=float)
    v = untransformed_rows(params, q)
    same = np.atleast_2d(q) == transformed_rows(params, initial)[0]
    v[same] = np.broadcast_to(initial, v.shape)[same]
    return v


def canonical(params: Sequence[Parameter], q: np.ndarray) -> np.ndarray:
    """The transformed values as the tables give them back: through the
    model values that the tables hold."""
    return transformed_rows(params, values_of(params, q))


def prior_ensemble(params: Sequence[Parameter], n: int, rng: np.random.Generator) -> np.ndarray:
    """``n`` draws (rows) of the transformed parameters."""
    cols = []
    u = rng.random((n, len(params)))
    z = rng.standard_normal((n, len(params)))
    for j, p in enumerate(params):
        if p.distribution is not None:
            q = np.clip(u[:, j], np.finfo(float).tiny, np.nextafter(1.0, 0.0))
            cols.append(np.array([p.transformed(v) for v in draw_values(p, q)]))
            continue
        lo, hi = p.transformed_bounds()
        if not (math.isfinite(lo) and math.isfinite(hi)):
            raise p.fail("distribution", "missing, and the bounds do not close the range; the prior ensemble "
                                         "needs a distribution or both bounds")
        cols.append(np.clip(p.transformed(p.value) + 0.25 * (hi - lo) * z[:, j], lo, hi))
    return np.column_stack(cols)


def zone_points(model: Any, targets: Sequence[Any]) -> np.ndarray:
    """The area-weighted centroid of each parameter's zone (NaN for a
    parameter that has no zone)."""
    mesh = model.mesh
    corners = mesh.corners()
    x, y = mesh.x[corners], mesh.y[corners]
    area = 0.5 * np.abs((x[:, 1] - x[:, 0]) * (y[:, 2] - y[:, 0]) - (x[:, 2] - x[:, 0]) * (y[:, 1] - y[:, 0]))
    cx, cy = x.mean(axis=1), y.mean(axis=1)
    out = np.full((len(targets), 2), np.nan)
    for i, t in enumerate(targets):
        if t.zone is not None:
            sel = mesh.zones == t.zone
            a = area[sel]
            if a.sum() > 0:
                out[i] = (np.dot(a, cx[sel]) / a.sum(), np.dot(a, cy[sel]) / a.sum())
    return out


def build_localizer(model: Any, targets: Sequence[Any], wells: Any, names: Sequence[str],
                    length: float) -> np.ndarray:
    """The taper of each parameter (row) against each observation (column):
    Gaspari-Cohn of the distance between the zone's centroid and the well;
    1 where a parameter has no zone or an observation no well."""
    where = {n: (float(x), float(y)) for n, x, y in zip(wells["name"], wells["x"], wells["y"])}
    obs = np.array([where.get(n, (np.nan, np.nan)) if n not in RESERVED else (np.nan, np.nan) for n in names])
    par = zone_points(model, targets)
    rho = localizer_from_distances(np.nan_to_num(par), np.nan_to_num(obs), length)
    rho[np.isnan(par[:, 0]), :] = 1.0
    rho[:, np.isnan(obs[:, 0])] = 1.0
    return rho


@dataclass
class IesJob:
    """A smoother ready to run."""

    params: list
    model: Any
    editor: Any
    wells: Any
    requests: Any  # name,time,measured,weight
    setup: RunSetup
    prior: np.ndarray  # (N + 1) x p transformed, row 0 the base
    targets: np.ndarray  # (N + 1) x m
    weights: np.ndarray
    lower: np.ndarray
    upper: np.ndarray
    scale: np.ndarray
    localizer: Optional[np.ndarray]
    fingerprint: dict


def prepare_ies(s: IesSettings) -> IesJob:
    """Read and check everything the smoother needs before any run."""
    model, params, editor, wells, req, setup = fit_setup(s)
    initial = transformed_rows(params, np.array([p.value for p in params]))
    lower, upper = (np.array(b, dtype=float) for b in zip(*(p.transformed_bounds() for p in params)))
    drawn = np.clip(prior_ensemble(params, s.n, np.random.default_rng([s.seed, 0])), lower, upper)
    prior = canonical(params, np.vstack([initial, drawn]))
    weights = req["weight"].to_numpy(dtype=float)
    targets = perturbed_targets(req["measured"].to_numpy(dtype=float), weights, s.n + 1,
                                np.random.default_rng([s.seed, 1]), unperturbed=[BASE])
    scale = np.std(prior[1:], axis=0, ddof=1) if s.n > 1 else np.ones(len(params))
    scale[~(scale > 0)] = 1.0
    localizer = None
    if s.localize is not None:
        localizer = build_localizer(model, editor.targets, wells, req["name"].tolist(), s.localize)
    with open(s.parameters, "rb") as f:
        params_text = f.read()
    fp = {"format": JOB_FORMAT, "model": model_digest(input_files(model)),
          "parameters": digest(params_text),
          "measured": digest(json.dumps([[n, format_value(t), format_value(v), format_value(w)] for n, t, v, w in
                                          zip(req["name"], req["time"], req["measured"], weights)]).encode()),
          "n": s.n, "seed": s.seed, "subset": s.subset, "localize": s.localize, "outlier_factor": s.outlier_factor,
          "initial_lambda": s.initial_lambda}
    return IesJob(params=params, model=model, editor=editor, wells=wells, requests=req, setup=setup, prior=prior,
                  targets=targets, weights=weights, lower=lower, upper=upper, scale=scale, localizer=localizer,
                  fingerprint=fp)


def _read_csv(path: str) -> list:
    with open(path, encoding="utf-8", newline="") as f:
        return list(csv.reader(f))


class IesFiles:
    """The output directory of one smoother."""

    def __init__(self, out: str, job: IesJob):
        self.out = out
        self.job = job
        self.objective = os.path.join(out, "objective.csv")
        self.job_file = os.path.join(out, "job.json")
        self.names = [p.name for p in job.params]

    def iteration_dir(self, k: int) -> str:
        return os.path.join(self.out, f"iteration_{k}")

    def holds_job(self) -> bool:
        return os.path.exists(self.job_file)

    def start(self) -> None:
        os.makedirs(self.out, exist_ok=True)
        write_job_file(self.job_file, self.job.fingerprint)
        write_csv(self.objective, OBJECTIVE_COLUMNS, [])

    def check_job(self) -> None:
        try:
            with open(self.job_file, encoding="utf-8") as f:
                old = json.load(f)
        except (OSError, ValueError) as err:
            raise ToolError(f"{self.job_file}: unreadable ({err}); cannot resume") from None
        for key, value in self.job.fingerprint.items():
            if old.get(key) != value:
                raise ToolError(f"--resume: the smoother in {self.out} has another {key.replace('_', ' ')}; "
                                "resume it with the same model, parameters, measured values and options, "
                                "or choose another --out")

    def journal(self, k: int) -> RunJournal:
        labels = [observation_label(n, t) for n, t in zip(self.job.requests["name"], self.job.requests["time"])]
        return RunJournal(self.iteration_dir(k), self.names, labels)

    def write_iteration(self, state: EnsembleState, row: list) -> None:
        """The iteration's tables, then its row of objective.csv (which marks it complete)."""
        d = self.iteration_dir(state.iteration)
        os.makedirs(d, exist_ok=True)
        values = values_of(self.job.params, state.parameters)
        write_csv(os.path.join(d, "parameters.csv"), ["realization"] + self.names,
                   [[str(r)] + [format_value(v) for v in vals] for r, vals in zip(state.realizations, values)])
        req = self.job.requests
        obs = []
        for r, sim in zip(state.realizations, state.simulated):
            obs += [[str(r), n, format_value(t), format_value(v)] for n, t, v in zip(req["name"], req["time"], sim)]
        write_csv(os.path.join(d, "observations.csv"), ["realization", "name", "time", "simulated"], obs)
        rows = _read_csv(self.objective)
        rows = [self._with_base(r) for r in rows[1:] if r and int(r[0]) < state.iteration] + [row]
        write_csv(self.objective, OBJECTIVE_COLUMNS, rows)

    def _with_base(self, r: list) -> list:
        """A row of objective.csv with its base column, which the rows of a
        smoother written before the column was kept lack: taken from the
        realizations of its iteration's parameters.csv."""
        if len(r) >= len(OBJECTIVE_COLUMNS):
            return r
        path = os.path.join(self.iteration_dir(int(r[0])), "parameters.csv")
        alive = {row[0] for row in _read_csv(path)[1:] if row}
        return list(r) + [BASE_KEPT if str(BASE) in alive else BASE_LOST]

    def completed(self) -> list:
        """The rows of objective.csv whose iteration's tables are there, from 0 on."""
        if not os.path.exists(self.objective):
            return []
        rows = []
        for k, r in enumerate(_read_csv(self.objective)[1:]):
            if len(r) not in (len(OBJECTIVE_COLUMNS) - 1, len(OBJECTIVE_COLUMNS)) or r[0] != str(k) or not all(
                    os.path.exists(os.path.join(self.iteration_dir(k), f)) for f in ("parameters.csv",
                                                                                   "observations.csv")):
                break
            rows.append(r)
        return rows

    def load_state(self, k: int, lam: float) -> EnsembleState:
        """The ensemble after iteration k from its tables."""
        d = self.iteration_dir(k)
        prows = _read_csv(os.path.join(d, "parameters.csv"))
        if prows[0] != ["realization"] + self.names:
            raise ToolError(f"{d}/parameters.csv, line 1: not the header of this smoother; cannot resume")
        labels = np.array([int(r[0]) for r in prows[1:]], dtype=int)
        values = np.array([[float(v) for v in r[1:]] for r in prows[1:]], dtype=float).reshape(len(labels), -1)
        m = len(self.job.requests)
        sim = np.full((len(labels), m), np.nan)
        pos = {r: i for i, r in enumerate(labels)}
        orows = _read_csv(os.path.join(d, "observations.csv"))[1:]
        for j, r in enumerate(orows):
            sim[pos[int(r[0])], j % m] = float(r[3])
        return EnsembleState(iteration=k, realizations=labels, parameters=transformed_rows(self.job.params, values),
                             simulated=sim, targets=self.job.targets[labels], lam=lam)


def objective_row(state: EnsembleState, weights: np.ndarray, lam_taken: Optional[float]) -> list:
    phi = state.objective(weights)
    sd = float(np.std(phi, ddof=1)) if len(phi) > 1 else math.nan
    return [str(state.iteration), format_value(float(np.mean(phi))), format_value(sd),
            format_value(float(np.min(phi))), format_value(float(np.max(phi))),
            "" if lam_taken is None or math.isnan(lam_taken) else format_value(lam_taken), str(len(phi)),
            BASE_KEPT if BASE in set(int(r) for r in state.realizations) else BASE_LOST]


@dataclass
class IesResult:
    out: str
    states: list
    rows: list
    runs: int
    figures: list = field(default_factory=list)


class ClusterEvaluation:
    """The smoother's evaluate over the cluster, through the journal of the
    iteration under way: each call is one stage (a trial, the rest)."""

    def __init__(self, client: Any, job: IesJob, files: IesFiles, resume: bool, threads: int,
                 manager: ManagerSettings):
        self.client, self.job, self.files, self.resume = client, job, files, resume
        self.threads, self.manager = threads, manager
        self.journal = None
        self.stage = 0
        self.runs = 0

    def begin(self, k: int) -> None:
        self.journal = self.files.journal(k)
        self.journal.open(self.resume)
        self.stage = 0

    def __call__(self, q: np.ndarray, labels: np.ndarray) -> np.ndarray:
        self.stage += 1
        values = values_of(self.job.params, q)
        runs = [(f"{int(r)}-{self.stage}-{j}", v) for j, (r, v) in enumerate(zip(labels, values.tolist()))]
        before = sum(1 for label, v in runs if self.journal.finished(label, v) is not None)
        entries = run_through_journal(self.client, self.job.setup, self.journal, runs, tag=PROG,
                                      note=lambda text: print(f"{PROG}: {text}", file=sys.stderr),
                                      threads=self.threads, manager=self.manager,
                                      names=[p.name for p in self.job.params],
                                      failed_dir=os.path.join(self.files.out, "failed"))
        self.runs += len(runs) - before
        return simulated_rows(entries, len(self.job.requests))


def _say_losses(k: int, failed: Sequence, outliers: Sequence, out) -> None:
    if BASE in failed:
        out(f"{PROG}: *** THE BASE REALIZATION ({BASE}, the initial values) FAILED at iteration {k} and is "
            "dropped: the ensemble goes on without it ***")
    others = [r for r in failed if r != BASE]
    if others:
        out(f"{PROG}: iteration {k}: {len(others)} realizations failed and are dropped: "
            + ", ".join(str(r) for r in others))
    if outliers:
        out(f"{PROG}: iteration {k}: {len(outliers)} realizations with an outlier objective are dropped: "
            + ", ".join(str(r) for r in outliers))


def run_ies(s: IesSettings, client: Any = None, out=None) -> IesResult:
    """Run (or, with resume, complete) the smoother of the settings."""
    say = out or (lambda text: print(text, file=sys.stderr))
    job = prepare_ies(s)
    files = IesFiles(s.out, job)
    if os.path.exists(s.out) and not os.path.isdir(s.out):
        raise ToolError(f"--out {s.out}: exists and is not a directory")
    resuming = files.holds_job()
    if resuming:
        if not s.resume:
            raise ToolError(f"--out {s.out} already holds a smoother; give --resume to complete it, "
                            "or choose another --out")
        files.check_job()
    options = SmootherOptions(subset=s.subset, outlier_factor=s.outlier_factor, initial_lambda=s.initial_lambda)
    labels = np.arange(s.n + 1)

    def go(c) -> tuple:
        threads = check_workers(c, s.exe)  # the cluster is there before OUT is touched
        if not resuming:
            files.start()
        clear_stop(s.manager)
        evaluation = ClusterEvaluation(c, job, files, resume=resuming, threads=threads, manager=s.manager)
        done = files.completed() if resuming else []
        rows = [list(r) for r in done[: s.iterations + 1]]
        states = []
        if rows:
            lam = s.initial_lambda
            for k, r in enumerate(rows):
                if k == 0:
                    state = files.load_state(0, math.nan)
                    lam = lam if lam is not None else first_lambda(state.objective(job.weights),
                                                                  int(np.count_nonzero(job.weights > 0)))
                else:
                    lam = float(r[5]) * options.decrease if r[5] else lam * options.increase
            state = files.load_state(len(rows) - 1, lam)
            states.append(state)
            say(f"{PROG}: resuming after iteration {state.iteration}")
        else:
            evaluation.begin(0)
            state, report = start_state(job.prior, job.targets, evaluation, job.weights, options,
                                        realizations=labels, protect=[BASE])
            _say_losses(0, report.failed, report.outliers, say)
            row = objective_row(state, job.weights, None)
            files.write_iteration(state, row)
            state.parameters = canonical(job.params, state.parameters)  # as a resume reads them back
            rows.append(row)
            states.append(state)
            say(f"{PROG}: iteration 0: mean objective {row[1]}, {row[6]} realizations")
        while state.iteration < s.iterations and len(state.realizations) >= 2:
            evaluation.begin(state.iteration + 1)
            state, report = continue_smoother(state, evaluation, job.weights, job.lower, job.upper, options,
                                              scale=job.scale, localizer=job.localizer, seed=s.seed,
                                              protect=[BASE])
            _say_losses(state.iteration, report.failed, report.outliers, say)
            row = objective_row(state, job.weights, report.lam if report.accepted else None)
            files.write_iteration(state, row)
            state.parameters = canonical(job.params, state.parameters)  # as a resume reads them back
            rows.append(row)
            states.append(state)
            what = f"lambda {row[5]}" if report.accepted else "update refused, lambda raised"
            say(f"{PROG}: iteration {state.iteration}: mean objective {row[1]}, {what}, {row[6]} realizations")
        return states, rows, evaluation.runs

    try:
        states, rows, runs = on_cluster(client, s.cluster, go)
    except StoppedGracefully:
        say(f"{PROG}: stopped by {s.manager.stop_file}: the finished iterations and runs are kept in {s.out}; "
            "run again with --resume to continue")
        raise
    final = states[-1]
    write_mean_model(s.out, job, final)
    figures = []
    if s.figures:
        req = job.requests
        points = list(zip(req["name"].tolist(), req["time"].astype(float).tolist()))
        figures = smoother_figures(s.out, job, final, summarize(points, final.simulated))
    return IesResult(out=s.out, states=states, rows=rows, runs=runs, figures=figures)


def write_mean_model(out: str, job: IesJob, state: EnsembleState) -> str:
    """OUT/model/: the user's model with the ensemble's mean (in the
    transformed space) of every parameter."""
    mean = values_of(job.params, state.parameters.mean(axis=0))[0]
    m = job.model.copy()
    job.editor.apply(m, mean)
    return m.write(os.path.join(out, "model"))
