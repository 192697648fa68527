"""Sobol indices and Morris effects on functions whose indices are known."""

import math

import numpy as np
import pytest

from aqx2d_tools.analysis import (jansen_indices, morris_design, morris_indices, morris_of_function,
                                  saltelli_design, sobol_of_function, weighted_spread)


def ishigami(x):
    return np.sin(x[:, 0]) + 7.0 * np.sin(x[:, 1]) ** 2 + 0.1 * x[:, 2] ** 4 * np.sin(x[:, 0])


# The Ishigami function's indices (a = 7, b = 0.1) from its closed-form variances.
ISHIGAMI_S1 = (0.3139, 0.4424, 0.0)
ISHIGAMI_ST = (0.5576, 0.4424, 0.2437)


@pytest.mark.parametrize("seed", [1, 2])
def test_ishigami_indices_and_their_intervals(seed):
    res = sobol_of_function(ishigami, 3, 2 ** 13, to_inputs=lambda u: -math.pi + 2.0 * math.pi * u,
                            seed=seed)
    for name, est, low, high, exact in (("S1", res.s1, res.s1_low, res.s1_high, ISHIGAMI_S1),
                                        ("ST", res.st, res.st_low, res.st_high, ISHIGAMI_ST)):
        est, low, high = est[:, 0], low[:, 0], high[:, 0]
        assert np.all(np.abs(est - exact) < 0.02), (name, est)
        assert np.all((low <= exact) & (exact <= high)), (name, low, high)
        assert np.all(high - low < 0.1), (name, low, high)


def test_linear_outputs_are_kept_apart_and_an_unused_input_has_zero_indices():
    # y = sum c_j x_j on U(0,1): S1_j = ST_j = c_j^2 / sum c^2 for each output column.
    c = np.array([[1.0, 2.0, 0.0], [0.0, -1.0, 3.0]]).T  # inputs x outputs
    res = sobol_of_function(lambda x: x @ c, 3, 2 ** 12, seed=5, resamples=300)
    exact = c ** 2 / np.sum(c ** 2, axis=0)
    np.testing.assert_allclose(res.s1, exact, atol=0.02)
    np.testing.assert_allclose(res.st, exact, atol=0.02)
    # input 3 for output 1 and input 1 for output 2 never act: ST is exactly 0, S1 0 within its interval
    for j, out in ((2, 0), (0, 1)):
        assert res.st[j, out] == 0.0
        assert res.s1_low[j, out] <= 0.0 <= res.s1_high[j, out]


def test_an_output_that_does_not_vary_has_no_indices():
    d = saltelli_design(2, 8, seed=0)
    fa, fb, fab = d.split(np.ones(d.points().shape[0]))
    res = jansen_indices(fa, fb, fab, resamples=20, seed=0)
    assert np.all(np.isnan(res.s1)) and np.all(np.isnan(res.st))


def test_saltelli_design_swaps_one_column_per_matrix():
    d = saltelli_design(3, 16, seed=3)
    for i in range(3):
        other = [j for j in range(3) if j != i]
        np.testing.assert_array_equal(d.ab[i][:, other], d.a[:, other])
        np.testing.assert_array_equal(d.ab[i][:, i], d.b[:, i])
    with pytest.raises(ValueError):
        saltelli_design(3, 12)


def test_weighted_spread_by_hand():
    v = np.array([[1.0, 10.0], [2.0, 10.0], [3.0, 13.0]])  # column means 2 and 11
    # rows: (-1, -1), (0, -1), (1, 2) weighted by (2, 1): 4+1, 0+1, 4+4
    np.testing.assert_allclose(weighted_spread(v, np.array([2.0, 1.0])), [5.0, 1.0, 8.0])


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_morris_ranks_the_g_function_inputs_by_importance(seed):
    a = np.array([0.0, 0.5, 3.0, 9.0, 27.0, 99.0])  # a smaller a_j: a more important x_j

    def g(x):
        return np.prod((np.abs(4.0 * x - 2.0) + a) / (1.0 + a), axis=1)

    res = morris_of_function(g, 6, 20, seed=seed)
    assert list(np.argsort(-res.mu_star[:, 0])) == [0, 1, 2, 3, 4, 5]


def test_morris_effects_of_linear_outputs_alone_and_together():
    # y1 = 3 x1 - 2 x3, y2 = -4 x1 + x2: every elementary effect is the slope
    # (per unit of the unit cube), so mu = slope, mu* = |slope|, sigma = 0.
    slopes = np.array([[3.0, 0.0, -2.0], [-4.0, 1.0, 0.0]])
    design = morris_design(3, 10, seed=4)
    rows = design.rows()
    values = rows @ slopes.T
    alone = morris_indices(design, values)
    np.testing.assert_allclose(alone.mu, slopes.T, atol=1e-12)
    np.testing.assert_allclose(alone.mu_star, np.abs(slopes.T), atol=1e-12)
    np.testing.assert_allclose(alone.sigma, 0.0, atol=1e-12)
    # together, weights (1, 2): the norm of (3, -8), of (0, 2) and of (-2, 0)
    together = morris_indices(design, values, weights=np.array([1.0, 2.0]))
    np.testing.assert_allclose(together.mu_star[:, 0], [math.sqrt(73.0), 2.0, 2.0], atol=1e-12)
    np.testing.assert_allclose(together.sigma[:, 0], 0.0, atol=1e-12)


@pytest.mark.parametrize("levels", [2, 4, 6])
def test_morris_trajectories_step_once_per_input_on_the_grid(levels):
    d = morris_design(5, 30, levels=levels, seed=levels)
    grid = d.points * (levels - 1)
    np.testing.assert_allclose(grid, np.round(grid), atol=1e-12)  # on the grid
    assert d.points.min() >= 0.0 and d.points.max() <= 1.0
    steps = np.diff(d.points, axis=1)  # r x k x k
    for t in range(d.trajectories):
        for j in range(d.dimension):
            moved = np.flatnonzero(np.abs(steps[t, j]) > 1e-12)
            assert list(moved) == [d.order[t, j]]
            assert steps[t, j, moved[0]] == pytest.approx(d.sign[t, j] * d.delta)
        assert sorted(d.order[t]) == list(range(d.dimension))
