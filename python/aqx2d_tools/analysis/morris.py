"""Morris elementary effects on random trajectories of a level grid.

The unit cube is cut into ``levels`` (even) equally spaced values; a step is
``delta = levels / (2 (levels - 1))``.  A trajectory starts at a random grid
point and moves each dimension once, in random order, by ``+delta`` or
``-delta``: ``k + 1`` points give one elementary effect per dimension,

    EE_i = (f(x + delta e_i) - f(x)) / delta.

Over ``r`` trajectories, ``mu`` is the mean effect, ``mu_star`` the mean of
its absolute value and ``sigma`` its standard deviation.  For many outputs
seen together, the effect of a step is the weighted Euclidean norm of the
change of all outputs, divided by ``delta``.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Callable, Optional

import numpy as np


@dataclass(frozen=True)
class MorrisDesign:
    """``points`` (r x (k + 1) x k) in the unit cube; on trajectory ``t`` the
    step from point ``j`` to ``j + 1`` moves dimension ``order[t, j]`` by
    ``delta * sign[t, j]``."""

    points: np.ndarray
    order: np.ndarray
    sign: np.ndarray
    delta: float

    @property
    def trajectories(self) -> int:
        return self.points.shape[0]

    @property
    def dimension(self) -> int:
        return self.points.shape[2]

    def rows(self) -> np.ndarray:
        """All points as rows, trajectory after trajectory."""
        return self.points.reshape(-1, self.dimension)


def morris_design(dimension: int, trajectories: int, *, levels: int = 4,
                  seed: Optional[int] = None) -> MorrisDesign:
    """``trajectories`` random trajectories on a grid of ``levels`` values."""
    k, r = int(dimension), int(trajectories)
    if k < 1 or r < 2:
        raise ValueError(f"need at least 1 dimension and 2 trajectories, found {k} and {r}")
    if levels < 2 or levels % 2:
        raise ValueError(f"the number of levels must be even and at least 2, found {levels}")
    rng = np.random.default_rng(seed)
    delta = levels / (2.0 * (levels - 1))
    points = np.empty((r, k + 1, k))
    order = np.empty((r, k), dtype=int)
    sign = np.empty((r, k), dtype=int)
    for t in range(r):
        low = rng.integers(0, levels // 2, k) / (levels - 1)  # the lower end of each dimension's step
        up = rng.integers(0, 2, k) == 1
        x = np.where(up, low, low + delta)
        points[t, 0] = x
        order[t] = rng.permutation(k)
        for j, i in enumerate(order[t]):
            sign[t, j] = 1 if up[i] else -1
            x = x.copy()
            x[i] = low[i] + delta if up[i] else low[i]
            points[t, j + 1] = x
    return MorrisDesign(points=points, order=order, sign=sign, delta=delta)


@dataclass(frozen=True)
class MorrisIndices:
    """Per dimension and output (k x m): ``mu_star``, ``mu``, ``sigma``; the
    effects themselves are ``effects`` (r x k x m)."""

    mu_star: np.ndarray
    mu: np.ndarray
    sigma: np.ndarray
    effects: np.ndarray


def _statistics(effects: np.ndarray) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    return np.mean(np.abs(effects), axis=0), np.mean(effects, axis=0), np.std(effects, axis=0, ddof=1)


def morris_indices(design: MorrisDesign, values: np.ndarray,
                   weights: Optional[np.ndarray] = None) -> MorrisIndices:
    """Elementary effects of the outputs at ``design.rows()`` (one row of
    ``m`` outputs, or one output, per point).  With ``weights`` (m), the
    outputs are seen together: the result has one column, the weighted
    norm of each step's change (``mu`` then equals ``mu_star``)."""
    r, k = design.trajectories, design.dimension
    v = np.asarray(values, dtype=float)
    v = v.reshape(r, k + 1, -1)
    change = np.diff(v, axis=1) * design.sign[:, :, None]  # the change for a step up
    if weights is not None:
        w = np.asarray(weights, dtype=float).reshape(1, 1, -1)
        change = np.sqrt(np.sum((w * change) ** 2, axis=2, keepdims=True))
    effects = np.empty((r, k, change.shape[2]))
    for t in range(r):
        effects[t, design.order[t]] = change[t] / design.delta
    mu_star, mu, sigma = _statistics(effects)
    return MorrisIndices(mu_star=mu_star, mu=mu, sigma=sigma, effects=effects)


def morris_of_function(function: Callable[[np.ndarray], np.ndarray], dimension: int,
                       trajectories: int, *, levels: int = 4,
                       to_inputs: Optional[Callable[[np.ndarray], np.ndarray]] = None,
                       weights: Optional[np.ndarray] = None,
                       seed: Optional[int] = None) -> MorrisIndices:
    """Morris indices of ``function`` (rows of inputs to outputs) over
    ``to_inputs`` of the unit cube, from ``trajectories (dimension + 1)`` runs."""
    design = morris_design(dimension, trajectories, levels=levels, seed=seed)
    rows = design.rows()
    return morris_indices(design, function(rows if to_inputs is None else to_inputs(rows)), weights)
