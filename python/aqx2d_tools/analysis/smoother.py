"""The iterative ensemble smoother: the Levenberg-Marquardt form of the
ensemble update, the choice of its lambda, and the ensemble's bookkeeping.

Arrays hold one realization per row: parameters ``N`` x ``p`` in the space
the fit works in (log10 for log-transformed parameters), simulated values
and their targets ``N`` x ``m``.  The targets are the measured values plus
one noise draw per realization (``sigma = 1 / weight``).  With

    dM = (M - mean M) / (scale sqrt(N - 1))       scaled parameter anomalies
    dD = w (D - mean D) / sqrt(N - 1)             weighted simulated anomalies
    R  = w (D - targets)                          weighted residuals
    dD = U S V^T                                  (truncated SVD)

the update is ``M <- M - scale dM V S (S^2 + (1 + lambda) I)^-1 U^T R`` (in the
matrices' column-per-realization form), with the gain ``dM V S (...)^-1 U^T``
multiplied element by element by a localizer (p x m) when one is given.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field, replace
from typing import Callable, Optional, Sequence

import numpy as np

# evaluate(parameters, realizations) -> simulated: one row per row given,
# a row of NaN where a run failed.
Evaluate = Callable[[np.ndarray, np.ndarray], np.ndarray]


def objective(simulated: np.ndarray, targets: np.ndarray, weights: np.ndarray) -> np.ndarray:
    """Weighted sum of squared residuals of each realization (NaN where a
    run failed)."""
    r = np.asarray(weights, dtype=float) * (np.asarray(simulated, dtype=float) - targets)
    return np.sum(r * r, axis=-1)


def perturbed_targets(measured: np.ndarray, weights: np.ndarray, n: int,
                      rng: np.random.Generator, unperturbed: Sequence[int] = ()) -> np.ndarray:
    """``n`` rows of the measured values, each plus its own draw of the
    observation noise (sigma = 1 / weight; none where the weight is 0), the
    rows ``unperturbed`` without noise."""
    d = np.asarray(measured, dtype=float)
    w = np.asarray(weights, dtype=float)
    sigma = np.divide(1.0, w, out=np.zeros_like(w), where=w > 0.0)
    targets = d + rng.standard_normal((n, d.size)) * sigma
    targets[list(unperturbed)] = d
    return targets


def first_lambda(phi: np.ndarray, observations: int) -> float:
    """The starting lambda: 10 to the floor of log10 of the mean objective
    over twice the number of observations."""
    mean = float(np.nanmean(phi))
    if not mean > 0.0:
        return 1.0
    return 10.0 ** math.floor(math.log10(mean / (2.0 * max(observations, 1))))


def lm_update(parameters: np.ndarray, simulated: np.ndarray, targets: np.ndarray,
              weights: np.ndarray, lam: float, *, scale: Optional[np.ndarray] = None,
              localizer: Optional[np.ndarray] = None, truncation: float = 1e-6) -> np.ndarray:
    """The parameters after one Levenberg-Marquardt ensemble update with
    ``lam`` (nothing clipped); singular values below ``truncation`` times the
    largest are dropped."""
    m = np.asarray(parameters, dtype=float)
    d = np.asarray(simulated, dtype=float)
    w = np.asarray(weights, dtype=float)
    n = m.shape[0]
    if n < 2:
        raise ValueError("an ensemble update needs at least 2 realizations")
    s_par = np.ones(m.shape[1]) if scale is None else np.asarray(scale, dtype=float)
    root = math.sqrt(n - 1.0)
    dm = (m - m.mean(axis=0)) / s_par / root
    dd = w * (d - d.mean(axis=0)) / root
    residual = w * (d - targets)
    u, s, vt = np.linalg.svd(dd.T, full_matrices=False)  # dD (m x N) = U S V^T
    keep = s > truncation * s[0] if s.size and s[0] > 0.0 else np.zeros(s.size, dtype=bool)
    u, s, vt = u[:, keep], s[keep], vt[keep]
    gain = ((dm.T @ vt.T) * (s / (s * s + (1.0 + lam)))) @ u.T  # p x m
    if localizer is not None:
        gain = gain * np.asarray(localizer, dtype=float)
    return m - (gain @ residual.T).T * s_par


@dataclass
class SmootherOptions:
    """How the smoother chooses lambda and whom it drops."""

    multipliers: tuple[float, ...] = (0.1, 1.0, 10.0)  # lambda trials, times the current lambda
    subset: int = 4                      # realizations the trials run on
    increase: float = 10.0               # lambda after a failed iteration, times the current one
    decrease: float = 0.75               # lambda after a success, times the lambda taken
    truncation: float = 1e-6
    outlier_factor: Optional[float] = None  # drop objectives above this times the median
    initial_lambda: Optional[float] = None


@dataclass
class EnsembleState:
    """The ensemble after an iteration: the realizations alive (their labels),
    their parameters, simulated values and targets, and the next lambda."""

    iteration: int
    realizations: np.ndarray
    parameters: np.ndarray
    simulated: np.ndarray
    targets: np.ndarray
    lam: float = math.nan

    def objective(self, weights: np.ndarray) -> np.ndarray:
        return objective(self.simulated, self.targets, weights)


@dataclass
class IterationReport:
    """What an iteration did: the trials (lambda, mean objective on the
    subset), the lambda taken (NaN when the update was refused), the
    realizations dropped for failing or for an outlier objective."""

    iteration: int
    accepted: bool
    lam: float
    trials: list = field(default_factory=list)
    failed: list = field(default_factory=list)
    outliers: list = field(default_factory=list)


def _keep(state: EnsembleState, rows: np.ndarray) -> EnsembleState:
    return replace(state, realizations=state.realizations[rows], parameters=state.parameters[rows],
                   simulated=state.simulated[rows], targets=state.targets[rows])


def drop_bad(state: EnsembleState, weights: np.ndarray, outlier_factor: Optional[float],
             protect: Sequence = ()) -> tuple[EnsembleState, list, list]:
    """The state without its failed realizations (NaN objective) and, with a
    factor, those whose objective exceeds it times the median; the labels
    in ``protect`` are never dropped as outliers."""
    phi = state.objective(weights)
    failed = ~np.isfinite(phi)
    outlier = np.zeros_like(failed)
    if outlier_factor is not None and np.any(~failed):
        limit = outlier_factor * np.median(phi[~failed])
        outlier = ~failed & (phi > limit) & ~np.isin(state.realizations, list(protect))
    keep = ~(failed | outlier)
    return (_keep(state, keep), state.realizations[failed].tolist(),
            state.realizations[outlier].tolist())


def smoother_iteration(state: EnsembleState, evaluate: Evaluate, weights: np.ndarray,
                       lower: np.ndarray, upper: np.ndarray, subset: Sequence[int],
                       options: SmootherOptions, *, scale: Optional[np.ndarray] = None,
                       localizer: Optional[np.ndarray] = None,
                       protect: Sequence = ()) -> tuple[EnsembleState, IterationReport]:
    """One iteration: each trial lambda's update (clipped to the bounds) runs
    on the rows ``subset`` (all trials in one call of ``evaluate``, a
    realization's label once per trial); the best trial, if its mean objective there is
    below the current one, runs on the rest and is taken if the ensemble's
    mean objective falls (lambda then the trial's times ``decrease``);
    otherwise the ensemble stays and lambda grows by ``increase``."""
    it = state.iteration + 1
    phi = state.objective(weights)
    rows = np.asarray(sorted(set(int(i) for i in subset)), dtype=int)
    rest = np.setdiff1d(np.arange(len(state.realizations)), rows)
    lams = [state.lam * mult for mult in options.multipliers]
    proposals = [np.clip(lm_update(state.parameters, state.simulated, state.targets, weights, lam, scale=scale,
                                   localizer=localizer, truncation=options.truncation), lower, upper)
                 for lam in lams]
    # the trials' runs go out together, one block of rows per trial
    sims = np.asarray(evaluate(np.concatenate([p[rows] for p in proposals]),
                               np.tile(state.realizations[rows], len(lams))), dtype=float)
    trials, best = [], None
    for j, (lam, proposal) in enumerate(zip(lams, proposals)):
        sim = sims[j * len(rows):(j + 1) * len(rows)]
        trial_phi = objective(sim, state.targets[rows], weights)
        mean = float(np.mean(trial_phi[np.isfinite(trial_phi)])) if np.any(np.isfinite(trial_phi)) \
            else math.inf
        trials.append((lam, mean))
        if best is None or mean < best[1]:
            best = (lam, mean, proposal, sim)
    lam, mean, proposal, sim = best
    refused = IterationReport(iteration=it, accepted=False, lam=math.nan, trials=trials)
    if not mean < float(np.mean(phi[rows])):
        return replace(state, iteration=it, lam=state.lam * options.increase), refused
    simulated = np.full_like(state.simulated, np.nan)
    simulated[rows] = sim
    if rest.size:
        simulated[rest] = evaluate(proposal[rest], state.realizations[rest])
    new = replace(state, iteration=it, parameters=proposal, simulated=simulated)
    new_phi = new.objective(weights)
    both = np.isfinite(new_phi)
    if not np.any(both) or not np.mean(new_phi[both]) < np.mean(phi[both]):
        return replace(state, iteration=it, lam=state.lam * options.increase), refused
    new, failed, outliers = drop_bad(new, weights, options.outlier_factor, protect)
    new.lam = lam * options.decrease
    return new, IterationReport(iteration=it, accepted=True, lam=lam, trials=trials, failed=failed,
                                outliers=outliers)


def choose_subset(alive: int, size: int, rng: np.random.Generator) -> np.ndarray:
    """Rows of the lambda trials: ``size`` of ``alive`` drawn without
    replacement (all of them when there are no more)."""
    if size >= alive:
        return np.arange(alive)
    return np.sort(rng.choice(alive, size=size, replace=False))


def start_state(parameters: np.ndarray, targets: np.ndarray, evaluate: Evaluate, weights: np.ndarray,
                options: SmootherOptions, realizations: Optional[np.ndarray] = None,
                protect: Sequence = ()) -> tuple[EnsembleState, IterationReport]:
    """Iteration 0: the prior ensemble run, its failures and outliers dropped,
    and the first lambda."""
    m = np.asarray(parameters, dtype=float)
    labels = np.arange(m.shape[0]) if realizations is None else np.asarray(realizations)
    sim = np.asarray(evaluate(m, labels), dtype=float)
    state = EnsembleState(iteration=0, realizations=labels, parameters=m, simulated=sim,
                          targets=np.asarray(targets, dtype=float))
    state, failed, outliers = drop_bad(state, weights, options.outlier_factor, protect)
    state.lam = options.initial_lambda if options.initial_lambda is not None else \
        first_lambda(state.objective(weights), np.count_nonzero(np.asarray(weights) > 0))
    return state, IterationReport(iteration=0, accepted=True, lam=math.nan, failed=failed,
                                  outliers=outliers)


def run_smoother(evaluate: Evaluate, prior: np.ndarray, targets: np.ndarray, weights: np.ndarray,
                 lower: np.ndarray, upper: np.ndarray, iterations: int, *,
                 options: Optional[SmootherOptions] = None, scale: Optional[np.ndarray] = None,
                 localizer: Optional[np.ndarray] = None, seed: Optional[int] = None,
                 protect: Sequence = ()) -> tuple[list[EnsembleState], list[IterationReport]]:
    """The prior ensemble and ``iterations`` smoother iterations over a
    callable; the states and reports of iterations 0 to ``iterations``.  The
    trials' subset of iteration ``k`` is drawn from the seed and ``k`` alone,
    so a run resumed from a state repeats the uninterrupted one."""
    options = options or SmootherOptions()
    state, report = start_state(prior, targets, evaluate, weights, options, protect=protect)
    states, reports = [state], [report]
    for _ in range(iterations):
        if len(state.realizations) < 2:
            break
        state, report = continue_smoother(state, evaluate, weights, lower, upper, options,
                                          scale=scale, localizer=localizer, seed=seed,
                                          protect=protect)
        states.append(state)
        reports.append(report)
    return states, reports


def continue_smoother(state: EnsembleState, evaluate: Evaluate, weights: np.ndarray,
                      lower: np.ndarray, upper: np.ndarray, options: SmootherOptions, *,
                      scale: Optional[np.ndarray] = None, localizer: Optional[np.ndarray] = None,
                      seed: Optional[int] = None,
                      protect: Sequence = ()) -> tuple[EnsembleState, IterationReport]:
    """The iteration after ``state``, its trials' subset drawn from the seed
    and the iteration's number."""
    rng = np.random.default_rng(None if seed is None else [seed, state.iteration + 1])
    subset = choose_subset(len(state.realizations), options.subset, rng)
    return smoother_iteration(state, evaluate, weights, lower, upper, subset, options, scale=scale,
                              localizer=localizer, protect=protect)
