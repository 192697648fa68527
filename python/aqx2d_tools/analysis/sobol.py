"""Sobol indices: Saltelli's sampling scheme on a scrambled Sobol sequence and
Jansen's estimators of the first-order and total indices, with bootstrap
intervals.

A design of ``n`` base points in ``k`` dimensions holds two independent
matrices ``a`` and ``b`` (``n`` x ``k``) and, for each dimension ``i``, the
matrix ``a`` with its column ``i`` taken from ``b``: ``n (k + 2)`` points in
all.  With ``fa``, ``fb`` and ``fab[i]`` the outputs at those points and ``V``
the variance of the outputs over ``a`` and ``b``,

    S1_i = (V - mean((fb - fab[i])**2) / 2) / V
    ST_i = mean((fa - fab[i])**2) / 2 / V

(Jansen's forms: the first-order part from the pair that shares only
dimension ``i``, the total part from the pair that differs only in it).
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Callable, Optional

import numpy as np
from scipy.stats import qmc


@dataclass(frozen=True)
class SaltelliDesign:
    """Points in the unit cube: ``a``, ``b`` (n x k) and ``ab`` (k x n x k)."""

    a: np.ndarray
    b: np.ndarray
    ab: np.ndarray

    @property
    def n(self) -> int:
        return self.a.shape[0]

    @property
    def dimension(self) -> int:
        return self.a.shape[1]

    def points(self) -> np.ndarray:
        """All points as rows, in the order ``a``, ``b``, ``ab[0]``, ..., ``ab[k-1]``."""
        return np.concatenate([self.a, self.b, self.ab.reshape(-1, self.dimension)])

    def split(self, values: np.ndarray) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        """Outputs at ``points()`` (rows, one or more columns) back as
        ``fa`` (n x m), ``fb`` (n x m) and ``fab`` (k x n x m)."""
        v = np.asarray(values, dtype=float)
        v = v.reshape(v.shape[0], -1)
        n, k = self.n, self.dimension
        if v.shape[0] != n * (k + 2):
            raise ValueError(f"expected {n * (k + 2)} outputs, found {v.shape[0]}")
        return v[:n], v[n:2 * n], v[2 * n:].reshape(k, n, v.shape[1])


def saltelli_design(dimension: int, n: int, seed: Optional[int] = None) -> SaltelliDesign:
    """Saltelli's design of ``n`` base points (a power of 2) from one scrambled
    Sobol sequence of twice the dimension: its first half gives ``a``, its
    second half ``b``."""
    m = int(round(math.log2(n))) if n > 0 else -1
    if n < 2 or 2 ** m != n:
        raise ValueError(f"the number of base points must be a power of 2 (at least 2), found {n}")
    k = int(dimension)
    if k < 1:
        raise ValueError(f"the dimension must be at least 1, found {dimension}")
    base = qmc.Sobol(d=2 * k, scramble=True, seed=seed).random_base2(m)
    a, b = base[:, :k], base[:, k:]
    ab = np.repeat(a[None, :, :], k, axis=0)
    for i in range(k):
        ab[i, :, i] = b[:, i]
    return SaltelliDesign(a=a, b=b, ab=ab)


@dataclass(frozen=True)
class SobolIndices:
    """First-order (``s1``) and total (``st``) indices, each k x m (dimension
    by output), with the bounds of their bootstrap intervals."""

    s1: np.ndarray
    s1_low: np.ndarray
    s1_high: np.ndarray
    st: np.ndarray
    st_low: np.ndarray
    st_high: np.ndarray
    variance: np.ndarray


def _jansen(fa: np.ndarray, fb: np.ndarray, fab: np.ndarray) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    both = np.concatenate([fa, fb])
    variance = np.var(both, axis=0)
    # an output that varies by rounding only (a fixed flux summed in another order) does not vary
    size = np.max(np.abs(both), axis=0) if both.size else np.zeros(variance.shape)
    variance = np.where(variance > (1e-12 * size) ** 2, variance, 0.0)
    with np.errstate(divide="ignore", invalid="ignore"):
        first = (variance - 0.5 * np.mean((fb[None] - fab) ** 2, axis=1)) / variance
        total = 0.5 * np.mean((fa[None] - fab) ** 2, axis=1) / variance
    return first, total, variance


def jansen_indices(fa: np.ndarray, fb: np.ndarray, fab: np.ndarray, *, resamples: int = 1000,
                   confidence: float = 0.95, seed: Optional[int] = None) -> SobolIndices:
    """Jansen's indices of outputs ``fa``, ``fb`` (n or n x m) and ``fab``
    (k x n or k x n x m), with percentile intervals from ``resamples``
    bootstrap draws of the base points (the same draw for all matrices).
    An output that does not vary (beyond rounding) has indices NaN."""
    fa = np.asarray(fa, dtype=float)
    fb = np.asarray(fb, dtype=float)
    fab = np.asarray(fab, dtype=float)
    n = fa.shape[0]
    fa, fb = fa.reshape(n, -1), fb.reshape(n, -1)
    fab = fab.reshape(fab.shape[0], n, -1)
    s1, st, variance = _jansen(fa, fb, fab)
    rng = np.random.default_rng(seed)
    boot1 = np.empty((resamples,) + s1.shape)
    boott = np.empty((resamples,) + st.shape)
    for j in range(resamples):
        pick = rng.integers(0, n, n)
        boot1[j], boott[j], _ = _jansen(fa[pick], fb[pick], fab[:, pick])
    tail = 50.0 * (1.0 - confidence)
    with np.errstate(invalid="ignore"):
        s1_low, s1_high = np.percentile(boot1, [tail, 100.0 - tail], axis=0)
        st_low, st_high = np.percentile(boott, [tail, 100.0 - tail], axis=0)
    return SobolIndices(s1=s1, s1_low=s1_low, s1_high=s1_high, st=st, st_low=st_low,
                        st_high=st_high, variance=variance)


def sobol_of_function(function: Callable[[np.ndarray], np.ndarray], dimension: int, n: int, *,
                      to_inputs: Optional[Callable[[np.ndarray], np.ndarray]] = None,
                      seed: Optional[int] = None, resamples: int = 1000,
                      confidence: float = 0.95) -> SobolIndices:
    """Sobol indices of ``function`` (rows of inputs to one output per row, or
    one row of outputs per row) over ``to_inputs`` of the unit cube (the
    identity when not given), from ``n (dimension + 2)`` evaluations."""
    design = saltelli_design(dimension, n, seed)
    points = design.points()
    inputs = points if to_inputs is None else to_inputs(points)
    fa, fb, fab = design.split(function(inputs))
    return jansen_indices(fa, fb, fab, resamples=resamples, confidence=confidence, seed=seed)


def weighted_spread(values: np.ndarray, weights: np.ndarray) -> np.ndarray:
    """One output per row for many: the weighted sum of squares of each row's
    deviations from the mean row."""
    v = np.asarray(values, dtype=float)
    w = np.asarray(weights, dtype=float)
    return np.sum((w * (v - v.mean(axis=0))) ** 2, axis=1)
