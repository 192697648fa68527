"""aqx2d-calibrate: weighted least squares fit of parameters to measured heads.

The fit works on the transformed parameters (log10 or as they are) with
scipy's trust-region reflective least squares, within the bounds. The
residual of an observation is sqrt(weight) * (measured - simulated). The
Jacobian is taken by finite differences; the run at a trial point and the
runs of the Jacobian there go to the cluster together, so that a failed run
anywhere in them rejects the trial step (the trust region shrinks) and one
iteration costs one round of runs on enough workers.

The linearized covariance of the estimate is s^2 (J^T W J)^-1 with the
residual variance s^2 = objective / (m - n); the 95 % intervals use
Student's t with m - n degrees of freedom and are mapped back through the
transform.
"""

from __future__ import annotations

import math
import sys
from dataclasses import dataclass, field
from typing import Any, Callable, Optional, Sequence

import numpy as np

from .cluster import OK, Batch, JobFailed, RunResult, RunSpec
from .errors import ToolError
from .parameters import Parameter, format_value

PROG = "aqx2d-calibrate"


class CalibrationFailed(JobFailed):
    """The fit cannot start or go on (for instance the run at the initial values fails)."""


@dataclass
class FitProblem:
    """What the fit needs: the parameters, the runs and the measured values."""

    params: list
    spec: RunSpec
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
    warnings: list = field(default_factory=list)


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
                 on_iteration: Callable[[Iteration], None] = lambda it: None):
        self.p = problem
        self.run_batch = run_batch  # [(label, values)] -> [RunResult] in the same order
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
        runs = [(f"e{self.evaluations}-{k}", untransformed(self.p.params, x)) for k, x in enumerate(points)]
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
        it = Iteration(len(self.iterations), float(np.dot(r, r)), self.runs, untransformed(self.p.params, q))
        self.iterations.append(it)
        self.accepted = (q.tobytes(), (r, J, sim, why))
        self.on_iteration(it)
        return J


def fit(problem: FitProblem, run_batch: Callable[[list], list],
        report: Callable[[str], None] = lambda text: None,
        on_iteration: Callable[[Iteration], None] = lambda it: None) -> FitResult:
    """Fit the parameters; run_batch runs a list of (label, values) together."""
    from scipy.optimize import least_squares
    from scipy.stats import t as student_t

    params = problem.params
    initial = np.array([p.value for p in params], dtype=float)
    q0 = transformed(params, initial)
    f = Fitter(problem, run_batch, report, on_iteration)
    sol = least_squares(f.fun, q0, jac=f.jac, bounds=(f.lo, f.hi), method="trf", xtol=problem.xtol,
                        ftol=problem.ftol, gtol=problem.gtol, max_nfev=problem.max_evaluations)
    q = sol.x
    if f.accepted is not None and f.accepted[0] == q.tobytes():
        r, J, sim, why = f.accepted[1]
    else:
        r, J, sim, why = f._evaluate(q)
    if r is None:
        raise CalibrationFailed(f"the runs at the estimate failed: {why}")
    m, n = len(r), len(q)
    objective = float(np.dot(r, r))
    dof = m - n
    warnings = []
    jtj = J.T @ J
    cov = np.full((n, n), np.nan)
    if dof <= 0:
        warnings.append(f"{m} observations for {n} parameters: no residual variance, no intervals")
    else:
        s2 = objective / dof
        try:
            if not np.all(np.isfinite(jtj)) or np.linalg.cond(jtj) > 1e14:
                raise np.linalg.LinAlgError
            cov = s2 * np.linalg.inv(jtj)
        except np.linalg.LinAlgError:
            warnings.append("J^T W J is singular: the observations do not determine every parameter; "
                            "no intervals")
    sd = np.sqrt(np.diag(cov))
    tq = float(student_t.ppf(0.975, dof)) if dof > 0 else math.nan
    lower = untransformed(params, q - tq * sd)
    upper = untransformed(params, q + tq * sd)
    with np.errstate(invalid="ignore", divide="ignore"):
        corr = cov / np.outer(sd, sd)
    return FitResult(params=list(params), initial=initial, estimate=untransformed(params, q), lower95=lower,
                     upper95=upper, correlation=corr, covariance=cov, objective=objective, simulated=sim,
                     residuals=problem.measured - sim, iterations=f.iterations, runs=f.runs,
                     message=str(sol.message), degrees_of_freedom=dof, warnings=warnings)


def batch_runner(client: Any, spec: RunSpec) -> Callable[[list], list]:
    """Run a list of (label, values) on the cluster together; results in list order."""
    batch = Batch(client, spec, tag="aqx2d-calibrate")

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
