"""Calibration (aqx2d-calibrate): weighted least squares fit of parameters to measured heads.

The fit works on the transformed parameters (log10 or as they are) with
scipy's trust-region reflective least squares, within the bounds. The
residual of an observation is sqrt(weight) * (measured - simulated). The
Jacobian is taken by finite differences; the run at a trial point and the
runs of the Jacobian there go to the cluster together, so that a failed run
anywhere in them rejects the trial step (the trust region shrinks) and one
iteration costs one round of runs on enough workers.

The linearized covariance of the estimate is s^2 (J^T W J)^-1 with the
residual variance s^2 = objective / (m - n), m counting the measured values
of positive weight only (a value of weight 0 tells nothing); the 95 %
intervals are q +- t sd with t the 0.975 quantile of Student's t with m - n
degrees of freedom, mapped back through the transform. The standard error
in the units of the data is sqrt(objective / sum(w) * m / (m - n)), the
weights taken as they are: with unit weights sqrt(objective / (m - n)).
"""

from __future__ import annotations

import csv
import math
import os
import threading
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from typing import Any, Callable, Optional, Sequence

import numpy as np
import pandas as pd
from scipy.optimize import least_squares

from ..errors import ToolError
from ..plots.hydrographs import plot_observations
from .cluster import OK, Batch, ClusterSettings, JobFailed, RunSetup, TaskRecord, check_workers
from .job import base_model, fit_setup, on_cluster, write_csv
from .journal import RunJournal, observation_label, run_through_journal
from .manager import PROGRESS_FILE, STOP_FILE, ManagerSettings, clear_stop
from .parameters import Parameter, format_value
from .realization import Observer, ParameterEditor, input_files

PROG = "aqx2d-calibrate"


class CalibrationFailed(JobFailed):
    """The fit cannot start or go on (for instance the run at the initial values fails)."""


@dataclass
class FitProblem:
    """What the fit needs: the parameters, the runs and the measured values."""

    params: list
    setup: RunSetup
    measured: np.ndarray  # (m,) in the observer's order
    weights: np.ndarray  # (m,)
    jacobian: str = "forward"  # or "central"
    step: float = 1e-3  # finite-difference step: in log10 units, or relative for untransformed
    xtol: float = 1e-8
    ftol: float = 1e-8
    gtol: float = 1e-8
    max_evaluations: Optional[int] = None


@dataclass
class Iteration:
    number: int
    objective: float
    runs: int
    values: np.ndarray  # untransformed parameters


@dataclass
class FitResult:
    """The estimate with its linearized statistics."""

    params: list
    initial: np.ndarray
    estimate: np.ndarray  # untransformed
    lower95: np.ndarray
    upper95: np.ndarray
    correlation: np.ndarray
    covariance: np.ndarray  # of the transformed parameters
    objective: float
    simulated: np.ndarray
    residuals: np.ndarray  # measured - simulated (unweighted)
    iterations: list
    runs: int
    message: str
    degrees_of_freedom: int
    observations: int = 0  # measured values of positive weight
    residual_variance: float = math.nan  # s^2 = objective / degrees of freedom
    standard_error: float = math.nan  # of the residuals, in the units of the data
    t_quantile: float = math.nan  # 0.975 quantile of Student's t with the degrees of freedom
    rmse: dict = field(default_factory=dict)  # well -> root mean square residual (positive weights)
    flags: list = field(default_factory=list)  # parameters the data do not determine, by name
    warnings: list = field(default_factory=list)
    evaluation_runs: int = 0  # runs up to the last accepted iterate
    start: int = 0  # which start the estimate came from (0: the initial values)
    starts: int = 1
    reached: int = 1  # starts whose fit ended at the best objective


# Why the fit stopped, by the status of scipy's least_squares.
STOPS = {
    0: "not converged: --max-evaluations trial points used up",
    1: "converged: the gradient fell below --gtol",
    2: "converged: the objective changed by less than --ftol",
    3: "converged: the step fell below --xtol",
    4: "converged: the objective changed by less than --ftol and the step fell below --xtol",
}


def transformed(params: Sequence[Parameter], values: Sequence[float]) -> np.ndarray:
    return np.array([p.transformed(v) for p, v in zip(params, values)], dtype=float)


def untransformed(params: Sequence[Parameter], q: Sequence[float]) -> np.ndarray:
    return np.array([p.untransformed(v) for p, v in zip(params, q)], dtype=float)


def fd_steps(params: Sequence[Parameter], q: np.ndarray, step: float) -> np.ndarray:
    """Finite-difference step of each transformed parameter."""
    h = np.empty(len(q))
    for j, p in enumerate(params):
        h[j] = step if p.transform == "log" or q[j] == 0.0 else step * abs(q[j])
    return h


class Fitter:
    """Evaluates the model for the least-squares driver, batch by batch."""

    def __init__(self, problem: FitProblem, run_batch: Callable[[list], list],
                 report: Callable[[str], None] = lambda text: None,
                 on_iteration: Callable[[Iteration], None] = lambda it: None,
                 initial: Optional[np.ndarray] = None, prefix: str = ""):
        self.p = problem
        self.prefix = prefix
        self.run_batch = run_batch  # [(label, values)] -> [TaskRecord] in the same order
        self.report = report
        self.on_iteration = on_iteration
        self.sqrt_w = np.sqrt(problem.weights)
        self.lo, self.hi = (np.array(b, dtype=float) for b in
                            zip(*(p.transformed_bounds() for p in problem.params)))
        self.runs = 0
        self.evaluations = 0
        self.iterations: list[Iteration] = []
        self._cache: dict[bytes, tuple[np.ndarray, np.ndarray, np.ndarray]] = {}
        self.accepted: Optional[tuple] = None  # the last point whose Jacobian was asked for
        self.initial = (np.array([p.value for p in problem.params], dtype=float) if initial is None
                        else np.array(initial, dtype=float))
        self.q0 = transformed(problem.params, self.initial)

    def values_of(self, q: np.ndarray) -> np.ndarray:
        """The model values of a transformed point; a coordinate still at its
        start takes the initial value itself (10 ** log10(v) need not be v)."""
        v = untransformed(self.p.params, q)
        same = q == self.q0
        v[same] = self.initial[same]
        return v

    def _points(self, q: np.ndarray) -> tuple[list, list]:
        """The transformed points of one batch (q first) and, per parameter,
        the positions of its pair and their distance."""
        h = fd_steps(self.p.params, q, self.p.step)
        points = [q]
        plan = []
        for j in range(len(q)):
            up, down = q.copy(), q.copy()
            up[j] += h[j]
            down[j] -= h[j]
            up_ok, down_ok = up[j] <= self.hi[j], down[j] >= self.lo[j]
            if self.p.jacobian == "central" and up_ok and down_ok:
                points += [up, down]
                plan.append((len(points) - 2, len(points) - 1, up[j] - down[j]))
            elif up_ok or not down_ok:
                points.append(up)
                plan.append((len(points) - 1, 0, up[j] - q[j]))
            else:
                points.append(down)
                plan.append((0, len(points) - 1, q[j] - down[j]))
        return points, plan

    def _evaluate(self, q: np.ndarray):
        key = q.tobytes()
        if key in self._cache:
            return self._cache[key]
        self.evaluations += 1
        points, plan = self._points(q)
        runs = [(f"{self.prefix}e{self.evaluations}-{k}", self.values_of(x)) for k, x in enumerate(points)]
        results = self.run_batch(runs)
        self.runs += len(runs)
        bad = [(k, r) for k, r in enumerate(results) if r.status != OK]
        if bad:
            k, r = bad[0]
            what = "the run at the trial point" if k == 0 else "a run of the Jacobian"
            more = f" (and {len(bad) - 1} more)" if len(bad) > 1 else ""
            entry = (None, None, None, f"{what} is {r.status}: {r.message}{more}")
            self._remember(key, entry)
            return entry
        sims = [np.asarray(r.values, dtype=float) for r in results]
        res = [self.sqrt_w * (self.p.measured - s) for s in sims]
        J = np.empty((len(self.p.measured), len(q)))
        for j, (a, b, d) in enumerate(plan):
            J[:, j] = (res[a] - res[b]) / d
        entry = (res[0], J, sims[0], None)
        self._remember(key, entry)
        return entry

    def _remember(self, key: bytes, entry) -> None:
        """Keep the last few points: the driver asks for the Jacobian of the
        point it accepts, which may lie a trial or two back."""
        self._cache[key] = entry
        while len(self._cache) > 4:
            del self._cache[next(iter(self._cache))]

    def fun(self, q: np.ndarray) -> np.ndarray:
        r, _, sim, why = self._evaluate(q)
        if r is None:
            if not self.iterations:
                raise CalibrationFailed(f"at the initial values {why}")
            self.report(f"trial step rejected: {why}; the trust region shrinks")
            return np.full(len(self.p.measured), np.nan)
        return r

    def jac(self, q: np.ndarray, _f=None) -> np.ndarray:
        r, J, sim, why = self._evaluate(q)
        if r is None:  # not reached: the driver asks for the Jacobian of accepted points only
            raise CalibrationFailed(f"the Jacobian at an accepted point failed: {why}")
        it = Iteration(len(self.iterations), float(np.dot(r, r)), self.runs, self.values_of(q))
        self.iterations.append(it)
        self.accepted = (q.tobytes(), (r, J, sim, why))
        self.on_iteration(it)
        return J


# |r| above this names a pair of parameters the data cannot tell apart.
CORRELATED = 0.95
# Starts whose objective lies within this relative distance of the best reached it.
SAME_MINIMUM = 1e-3


def statistics(problem: FitProblem, q: np.ndarray, r: np.ndarray, J: np.ndarray, names: Sequence[str],
               wells: Sequence[str]) -> dict:
    """The linearized statistics at the estimate q with weighted residuals r
    and their Jacobian J (of r, so of -sqrt(w) * simulated)."""
    # scipy.stats waits until it is needed: it is slow to import
    from scipy.stats import t as student_t

    w = np.asarray(problem.weights, dtype=float)
    used = w > 0
    m, n = int(np.count_nonzero(used)), len(q)  # a value of weight 0 tells nothing
    objective = float(np.dot(r, r))
    dof = m - n
    warnings, flags = [], []
    zero = [names[j] for j in range(n) if not np.any(J[used, j])]
    for name in zero:
        flags.append(f"{name}: no measured value is sensitive to it (its column of the Jacobian is zero)")
    jtj = J.T @ J
    cov = np.full((n, n), np.nan)
    s2 = se = tq = math.nan
    if dof <= 0:
        warnings.append(f"{m} observations for {n} parameters: no residual variance, no intervals")
    else:
        s2 = objective / dof
        se = math.sqrt(objective / float(np.sum(w[used])) * m / dof)
        tq = float(student_t.ppf(0.975, dof))
        try:
            if zero or not np.all(np.isfinite(jtj)) or np.linalg.cond(jtj) > 1e14:
                raise np.linalg.LinAlgError
            cov = s2 * np.linalg.inv(jtj)
        except np.linalg.LinAlgError:
            warnings.append("J^T W J is singular: the observations do not determine every parameter; "
                            "no intervals")
    sd = np.sqrt(np.diag(cov))
    with np.errstate(invalid="ignore", divide="ignore"):
        corr = cov / np.outer(sd, sd)
    for i in range(n):
        for j in range(i + 1, n):
            if abs(corr[i, j]) > CORRELATED:
                flags.append(f"{names[i]} and {names[j]}: correlation {corr[i, j]:.3f}; the data hardly "
                             "tell them apart")
    rmse = {}
    resid = np.zeros(len(w))
    resid[used] = r[used] / np.sqrt(w[used])
    wells = np.asarray(wells, dtype=object)
    for name in dict.fromkeys(wells[used]):
        e = resid[used & (wells == name)]
        rmse[str(name)] = math.sqrt(float(np.dot(e, e)) / len(e))
    return dict(observations=m, degrees_of_freedom=dof, objective=objective, covariance=cov, sd=sd,
                correlation=corr, residual_variance=s2, standard_error=se, t_quantile=tq, rmse=rmse,
                flags=flags, warnings=warnings)


def fit(problem: FitProblem, run_batch: Callable[[list], list],
        report: Callable[[str], None] = lambda text: None,
        on_iteration: Callable[[Iteration], None] = lambda it: None,
        initial: Optional[np.ndarray] = None, prefix: str = "",
        wells: Optional[Sequence[str]] = None) -> FitResult:
    """Fit the parameters from the initial values (the parameters' own, or
    ``initial``); run_batch runs a list of (label, values) together, each
    label starting with ``prefix``; ``wells`` names the well of each
    measured value for the RMSE per well."""
    params = problem.params
    f = Fitter(problem, run_batch, report, on_iteration, initial=initial, prefix=prefix)
    sol = least_squares(f.fun, f.q0, jac=f.jac, bounds=(f.lo, f.hi), method="trf", xtol=problem.xtol,
                        ftol=problem.ftol, gtol=problem.gtol, max_nfev=problem.max_evaluations)
    q = sol.x
    if f.accepted is not None and f.accepted[0] == q.tobytes():
        r, J, sim, why = f.accepted[1]
    else:
        r, J, sim, why = f._evaluate(q)
    if r is None:
        raise CalibrationFailed(f"the runs at the estimate failed: {why}")
    if wells is None:
        wells = ["all"] * len(problem.measured)
    st = statistics(problem, q, r, J, [p.name for p in params], wells)
    sd, tq = st["sd"], st["t_quantile"]
    return FitResult(params=list(params), initial=f.initial, estimate=f.values_of(q),
                     lower95=untransformed(params, q - tq * sd), upper95=untransformed(params, q + tq * sd),
                     correlation=st["correlation"], covariance=st["covariance"], objective=st["objective"],
                     simulated=sim, residuals=problem.measured - sim, iterations=f.iterations, runs=f.runs,
                     message=STOPS.get(sol.status, str(sol.message)), degrees_of_freedom=st["degrees_of_freedom"],
                     observations=st["observations"], residual_variance=st["residual_variance"],
                     standard_error=st["standard_error"], t_quantile=tq, rmse=st["rmse"], flags=st["flags"],
                     warnings=st["warnings"],
                     evaluation_runs=f.iterations[-1].runs if f.iterations else f.runs)


def start_points(params: Sequence[Parameter], n: int, seed: Optional[int] = None) -> np.ndarray:
    """n starts (rows) by Latin hypercube within the bounds, uniform in the
    space the fit works in (log10 for transform = log)."""
    # scipy.stats waits until it is needed: it is slow to import
    from scipy.stats import qmc

    for p in params:
        lo, hi = p.transformed_bounds()
        if not (math.isfinite(lo) and math.isfinite(hi)):
            raise ToolError(f'{p.where}: --starts draws within the bounds; give "lower" and "upper"'
                            + (" above 0" if p.transform == "log" else ""))
    lo, hi = (np.array(b, dtype=float) for b in zip(*(p.transformed_bounds() for p in params)))
    u = qmc.LatinHypercube(d=len(params), seed=seed).random(n)
    return np.array([untransformed(params, row) for row in lo + u * (hi - lo)])


def fit_starts(problem: FitProblem, make_runner: Callable[[], Callable[[list], list]], starts: int,
               seed: Optional[int] = None, report: Callable[[str], None] = lambda text: None,
               on_iteration: Callable[[int, Iteration], None] = lambda k, it: None,
               wells: Optional[Sequence[str]] = None) -> FitResult:
    """The fit from the initial values and from ``starts`` Latin hypercube
    points, all at once (one thread each, so that their runs reach the
    cluster together); the best is kept, and it says how many starts reached
    its objective."""
    points = [None] + list(start_points(problem.params, starts, seed)) if starts else [None]

    def one(k: int):
        try:
            return fit(problem, make_runner(), report=lambda text: report(f"start {k}: {text}"),
                       on_iteration=lambda it: on_iteration(k, it), initial=points[k],
                       prefix=f"s{k}-" if starts else "", wells=wells)
        except CalibrationFailed as err:
            return err

    if len(points) == 1:
        res = one(0)
        if isinstance(res, CalibrationFailed):
            raise res
        return res
    pool = ThreadPoolExecutor(max_workers=len(points), thread_name_prefix="aqx2d-start")
    try:
        futures = [pool.submit(one, k) for k in range(len(points))]
        results = [f.result() for f in futures]
    finally:
        # On Ctrl-C or SIGTERM the command goes at once: its client closes,
        # and the fits still waiting on their runs end with it.
        pool.shutdown(wait=False, cancel_futures=True)
    done = [(k, r) for k, r in enumerate(results) if isinstance(r, FitResult)]
    if not done:
        raise CalibrationFailed(f"every start failed; from the initial values: {results[0]}")
    for k, r in enumerate(results):
        if not isinstance(r, FitResult):
            report(f"start {k}: {r}")
    best_k, best = min(done, key=lambda kr: kr[1].objective)
    best.start, best.starts = best_k, len(points)
    best.reached = sum(r.objective <= best.objective * (1 + SAME_MINIMUM) + 1e-300 for _, r in done)
    best.runs = sum(r.runs for _, r in done)
    return best


def journaled_runner(client: Any, setup: RunSetup, journal: RunJournal, threads: int,
                     manager: Optional[ManagerSettings] = None, names: Sequence[str] = (),
                     failed_dir: Optional[str] = None) -> Callable[[list], list]:
    """Like batch_runner, through a journal of runs: a run the journal holds
    with the same values is not run again (a resumed fit replays its
    trajectory from the journal and runs only what is missing)."""
    def run(runs: list) -> list:
        entries = run_through_journal(client, setup, journal, runs, tag=PROG, threads=threads, manager=manager,
                                      names=names, failed_dir=failed_dir)
        return [TaskRecord(label, e.status, None, e.message, values=e.simulated) for (label, _), e in
                zip(runs, entries)]

    return run


def batch_runner(client: Any, setup: RunSetup) -> Callable[[list], list]:
    """Run a list of (label, values) on the cluster together; results in list order."""
    batch = Batch(client, setup, tag="aqx2d-calibrate")

    def run(runs: list) -> list:
        order = {label: k for k, (label, _) in enumerate(runs)}
        out: list = [None] * len(runs)
        batch.submit(runs)
        try:
            for res in batch.results():
                out[order[res.label]] = res
        except BaseException:
            batch.cancel()
            raise
        return out

    return run


# ---------------------------------------------------------------------------
# The command


@dataclass
class CalibrationSettings:
    """What the command was asked to do."""

    directory: str
    parameters: str
    wells: str
    measured: str
    out: str
    jacobian: str = "forward"
    step: float = 1e-3
    xtol: float = 1e-8
    ftol: float = 1e-8
    gtol: float = 1e-8
    max_evaluations: Optional[int] = None
    cluster: ClusterSettings = field(default_factory=ClusterSettings)
    exe: Optional[str] = None
    run_timeout: Optional[float] = None
    keep_failed: bool = False
    figures: bool = True
    starts: int = 0  # Latin hypercube starts besides the initial values
    seed: Optional[int] = None  # of the starts
    force: bool = False  # overwrite an earlier calibration in OUT
    units: Any = None  # plots.figures.Units of the figures, None when the model's units are not known
    resume: bool = False


@dataclass
class CalibrationJob:
    """A calibration ready to run."""

    params: list
    model: Any  # the user's model, as read
    editor: Any  # resolved against the model runs start from
    requests: Any  # DataFrame name,time,measured,weight
    wells: Any
    problem: FitProblem


def prepare_calibration(s: CalibrationSettings) -> CalibrationJob:
    """Read and check everything the fit needs before any run."""
    model, params, editor, wells, req, setup = fit_setup(s)
    problem = FitProblem(params=params, setup=setup, measured=req["measured"].to_numpy(dtype=float),
                         weights=req["weight"].to_numpy(dtype=float), jacobian=s.jacobian, step=s.step,
                         xtol=s.xtol, ftol=s.ftol, gtol=s.gtol, max_evaluations=s.max_evaluations)
    return CalibrationJob(params=params, model=model, editor=editor, requests=req, wells=wells, problem=problem)


def _real(v: float) -> str:
    return format_value(v)


class IterationLog:
    """OUT/iterations.csv, one row per accepted iterate as the fit goes."""

    def __init__(self, path: str, names: Sequence[str], starts: bool = False):
        self.path = path
        self.starts = starts
        self._lock = threading.Lock()
        write_csv(path, (["start"] if starts else []) + ["iteration", "objective", "runs"] + list(names), [])

    def add(self, it: Iteration, start: int = 0) -> None:
        with self._lock, open(self.path, "a", encoding="utf-8", newline="") as f:
            csv.writer(f, lineterminator="\n").writerow(
                ([start] if self.starts else []) + [it.number, _real(it.objective), it.runs]
                + [_real(v) for v in it.values])


def parameter_table(res: FitResult) -> str:
    """The final table as printed."""
    lines = [f"{'name':<16} {'initial':>14} {'estimate':>14} {'lower95':>14} {'upper95':>14}"]
    for k, p in enumerate(res.params):
        cells = [res.initial[k], res.estimate[k], res.lower95[k], res.upper95[k]]
        lines.append(f"{p.name:<16} " + " ".join(f"{v:>14.6g}" for v in cells))
    return "\n".join(lines)


def summary_lines(res: FitResult) -> list:
    """How good the fit is, as printed and written to OUT/summary.txt."""
    lines = [f"objective {res.objective:.6e} from {res.observations} measured values of positive weight, "
             f"{len(res.params)} parameters, {res.degrees_of_freedom} degrees of freedom"]
    if math.isfinite(res.standard_error):
        lines.append(f"standard error of the residuals {res.standard_error:.6g} (units of the measured values; "
                     f"residual variance s^2 = {res.residual_variance:.6g})")
        lines.append(f"95 % intervals: estimate +- t sd with t = {res.t_quantile:.6g}, the 0.975 quantile of "
                     f"Student's t with {res.degrees_of_freedom} degrees of freedom, in the space of each "
                     "parameter's transform")
    for name, v in res.rmse.items():
        lines.append(f"RMSE at {name}: {v:.6g}")
    if res.starts > 1:
        lines.append(f"{res.reached} of {res.starts} starts reached the best objective "
                     f"(kept: {'the initial values' if res.start == 0 else f'start {res.start}'})")
    lines += [f"warning: {w}" for w in res.flags + res.warnings]
    return lines


def write_results(s: CalibrationSettings, job: CalibrationJob, res: FitResult) -> None:
    """parameters.csv, correlation.csv, residuals.csv, rmse.csv, summary.txt
    and the calibrated model."""
    names = [p.name for p in job.params]
    write_csv(os.path.join(s.out, "parameters.csv"), ["name", "initial", "estimate", "lower95", "upper95"],
               [[p.name, _real(res.initial[k]), _real(res.estimate[k]), _real(res.lower95[k]),
                 _real(res.upper95[k])] for k, p in enumerate(job.params)])
    write_csv(os.path.join(s.out, "correlation.csv"), ["name"] + names,
               [[names[i]] + [_real(res.correlation[i, j]) for j in range(len(names))] for i in range(len(names))])
    req = job.requests
    write_csv(os.path.join(s.out, "residuals.csv"),
               ["name", "time", "measured", "simulated", "residual", "weight"],
               [[n, _real(t), _real(m), _real(sim), _real(r), _real(w)] for n, t, m, sim, r, w in
                zip(req["name"], req["time"], req["measured"], res.simulated, res.residuals, req["weight"])])
    write_csv(os.path.join(s.out, "rmse.csv"), ["name", "values", "rmse"],
               [[n, int(np.count_nonzero((req["name"].to_numpy() == n) & (req["weight"].to_numpy() > 0))),
                 _real(v)] for n, v in res.rmse.items()])
    with open(os.path.join(s.out, "summary.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(summary_lines(res)) + "\n")
    calibrated = job.model.copy()
    job.editor.apply(calibrated, res.estimate)
    calibrated.write(os.path.join(s.out, "model"))


def calibration_figures(s: CalibrationSettings, job: CalibrationJob, res: FitResult, client: Any) -> list:
    """Hydrographs and simulated against measured values of the calibrated
    model, with the simulated line drawn through the levels of one more run."""
    obs = pd.DataFrame({"name": job.requests["name"], "time": job.requests["time"], "simulated": res.simulated,
                        "measured": job.requests["measured"], "residual": res.residuals,
                        "weight": job.requests["weight"]})
    schedule = job.model.schedule()
    steps = schedule.time.tolist()
    dense = [steps[int(k)] for k in np.unique(np.linspace(0, len(steps) - 1, min(len(steps), 40)).astype(int))]
    names = list(dict.fromkeys(job.requests["name"]))
    extra = pd.DataFrame({"name": np.repeat(names, len(dense)), "time": np.tile(dense, len(names))})
    try:
        both = pd.concat([job.requests[["name", "time"]], extra], ignore_index=True)
        base = base_model(job.model, both)
    except ToolError:  # more levels than the output times hold: draw the measured times only
        return plot_observations(obs, s.out, units=s.units)
    setup = RunSetup(files=input_files(base), editor=ParameterEditor(base, job.params, job.editor.targets),
                   observer=Observer(job.wells, extra, field=False), exe=s.exe, timeout=s.run_timeout)
    (r,) = batch_runner(client, setup)([("figures", res.estimate)])
    if r.status in (OK, "unconverged") and r.values is not None:
        line = extra.assign(simulated=r.values, measured=math.nan, residual=math.nan, weight=math.nan)
        obs = pd.concat([obs, line], ignore_index=True)
    return plot_observations(obs, s.out, units=s.units)


# What an earlier calibration leaves in OUT.
WRITTEN = ("iterations.csv", "parameters.csv", "correlation.csv", "residuals.csv", "rmse.csv", "summary.txt")


def check_out(s: CalibrationSettings) -> None:
    """Refuse an OUT that is not a directory, or that holds an earlier
    calibration unless --force."""
    if os.path.exists(s.out) and not os.path.isdir(s.out):
        raise ToolError(f"--out {s.out}: exists and is not a directory")
    held = [n for n in WRITTEN if os.path.exists(os.path.join(s.out, n))]
    if held and not (s.force or s.resume):
        raise ToolError(f"--out {s.out} already holds a calibration ({held[0]}); give --resume to continue it, "
                        "--force to overwrite it, or another --out")


def run_calibration(s: CalibrationSettings, client: Any = None, out=print) -> FitResult:
    """Run the calibration of the settings; with a client on its cluster,
    otherwise on the cluster of the settings."""
    job = prepare_calibration(s)
    check_out(s)
    if s.starts:
        start_points(job.params, 1)  # bounds for the starts, before any run

    def go(c) -> FitResult:
        threads = check_workers(c, s.exe)  # the cluster is there before OUT is touched
        os.makedirs(s.out, exist_ok=True)
        journal = RunJournal(s.out, [p.name for p in job.params],
                             [observation_label(n, t) for n, t in job.problem.setup.observer.points])
        journal.open(s.resume)
        manager = ManagerSettings(stop_file=os.path.join(s.out, STOP_FILE),
                                  progress_csv=os.path.join(s.out, PROGRESS_FILE), live=False)
        clear_stop(manager)
        if s.resume:
            out(f"{PROG}: resuming: {len(journal.entries)} runs in {journal.path}")
        log = IterationLog(os.path.join(s.out, "iterations.csv"), [p.name for p in job.params],
                           starts=bool(s.starts))

        def on_iteration(k: int, it: Iteration) -> None:
            log.add(it, k)
            where = f"start {k}: " if s.starts else ""
            out(f"{PROG}: {where}iteration {it.number:3d}  objective {it.objective:.6e}  runs {it.runs}")

        res = fit_starts(job.problem,
                         lambda: journaled_runner(c, job.problem.setup, journal, threads, manager,
                                                  [p.name for p in job.params], os.path.join(s.out, "failed")),
                         s.starts, seed=s.seed, report=lambda t: out(f"{PROG}: {t}"), on_iteration=on_iteration,
                         wells=job.requests["name"].tolist())
        write_results(s, job, res)
        if s.figures:
            for path in calibration_figures(s, job, res, c):
                out(f"{PROG}: wrote {path}")
        return res

    res = on_cluster(client, s.cluster, go)
    if res.starts > 1:
        runs = f"{res.runs} runs over {res.starts} starts"
    elif res.runs != res.evaluation_runs:
        runs = (f"{res.runs} runs ({res.evaluation_runs} up to the last row of iterations.csv, "
                f"{res.runs - res.evaluation_runs} in trial steps after it)")
    else:
        runs = f"{res.runs} runs"
    out(f"{PROG}: {res.message}; {len(res.iterations) - 1} iterations, {runs}, "
        f"objective {res.objective:.6e} with {res.degrees_of_freedom} degrees of freedom")
    for line in summary_lines(res)[1:]:
        out(f"{PROG}: {line}")
    out(parameter_table(res))
    return res
