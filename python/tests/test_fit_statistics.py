"""The fit's linearized statistics against their closed forms, on models
linear in their parameters: a fake runner computes the simulated values in
place of the simulator, so each fit takes milliseconds.

A straight line a * x + b through five measured values, one of them of
weight 0 (an outlier that must not count): the weighted least squares
estimate, its residual variance with 4 - 2 = 2 degrees of freedom and the
covariance s^2 (X^T W X)^-1 have closed forms, and Student's t with 2
degrees of freedom has the quantile (2p - 1) / sqrt(2 p (1 - p)).
"""

import math
import threading

import numpy as np
import pytest

from aqx2d_tools.ensemble.calibration import FitProblem, fit, fit_starts, start_points, summary_lines
from aqx2d_tools.ensemble.cluster import OK, TaskRecord
from aqx2d_tools.ensemble.parameters import Parameter
from aqx2d_tools.errors import ToolError

X = np.array([1.0, 2.0, 3.0, 4.0, 5.0])
Y = np.array([1.1, 1.9, 3.2, 100.0, 4.8])
W = np.array([1.0, 1.0, 2.0, 0.0, 1.0])
WELLS = ["w1", "w1", "w2", "w2", "w2"]


def param(name, value, lower=-100.0, upper=100.0, transform="none"):
    return Parameter(name=name, set="k", zone=1, value=value, lower=lower, upper=upper, transform=transform)


class FakeRunner:
    """run_batch over a function of the parameter values; records every batch."""

    def __init__(self, model):
        self.model = model
        self.batches = []
        self.lock = threading.Lock()

    def __call__(self, runs):
        with self.lock:
            self.batches.append([(label, np.array(v)) for label, v in runs])
        return [TaskRecord(label, OK, 0, "", values=np.asarray(self.model(np.asarray(v)), dtype=float))
                for label, v in runs]


def line(v):
    return v[0] * X + v[1]


def closed_form(design, y, w):
    """Weighted least squares by the normal equations."""
    A = design.T @ (w[:, None] * design)
    beta = np.linalg.solve(A, design.T @ (w * y))
    e = y - design @ beta
    m = int(np.count_nonzero(w > 0))
    dof = m - design.shape[1]
    s2 = float(np.sum(w * e * e)) / dof
    return beta, e, s2, s2 * np.linalg.inv(A), dof


def test_the_estimate_and_its_statistics_equal_their_closed_forms():
    problem = FitProblem(params=[param("a", 0.5), param("b", 0.3)], setup=None, measured=Y, weights=W,
                         xtol=1e-12, ftol=1e-12, gtol=1e-12)
    res = fit(problem, FakeRunner(line), wells=WELLS)
    design = np.column_stack([X, np.ones_like(X)])
    beta, e, s2, cov, dof = closed_form(design, Y, W)

    assert res.observations == 4 and res.degrees_of_freedom == dof == 2  # the value of weight 0 is left out
    assert np.allclose(res.estimate, beta, rtol=1e-9, atol=0)
    assert res.objective == pytest.approx(float(np.sum(W * e * e)), rel=1e-9)
    assert res.residual_variance == pytest.approx(s2, rel=1e-9)
    assert np.allclose(res.covariance, cov, rtol=1e-6, atol=0)
    p = 0.975
    t2 = (2 * p - 1) / math.sqrt(2 * p * (1 - p))  # 4.30265272975
    assert res.t_quantile == pytest.approx(t2, rel=1e-9)
    sd = np.sqrt(np.diag(cov))
    assert np.allclose(res.lower95, beta - t2 * sd, rtol=1e-6, atol=0)
    assert np.allclose(res.upper95, beta + t2 * sd, rtol=1e-6, atol=0)
    r = cov[0, 1] / (sd[0] * sd[1])
    assert np.allclose(res.correlation, [[1.0, r], [r, 1.0]], rtol=1e-6, atol=1e-12)
    # in the units of the data: sqrt(sum w e^2 / sum w * m / dof), the weights here summing to 5
    assert res.standard_error == pytest.approx(math.sqrt(np.sum(W * e * e) / 5.0 * 4 / 2), rel=1e-9)
    assert res.rmse == pytest.approx({"w1": math.sqrt((e[0] ** 2 + e[1] ** 2) / 2),
                                      "w2": math.sqrt((e[2] ** 2 + e[4] ** 2) / 2)}, rel=1e-9)
    assert np.allclose(res.residuals, e, rtol=0, atol=1e-9)
    assert res.flags == [] and res.warnings == []
    text = "\n".join(summary_lines(res))
    assert "Student's t with 2 degrees of freedom" in text and "t = 4.30265" in text
    assert "4 measured values of positive weight" in text


def test_with_unit_weights_the_standard_error_is_the_root_of_the_residual_variance():
    w = np.ones(5)
    problem = FitProblem(params=[param("a", 0.5), param("b", 0.3)], setup=None, measured=Y, weights=w,
                         xtol=1e-12, ftol=1e-12, gtol=1e-12)
    res = fit(problem, FakeRunner(line))
    _, e, s2, _, dof = closed_form(np.column_stack([X, np.ones_like(X)]), Y, w)
    assert dof == 3 and res.degrees_of_freedom == 3
    assert res.standard_error == pytest.approx(math.sqrt(float(np.dot(e, e)) / 3), rel=1e-9)
    assert res.standard_error ** 2 == pytest.approx(s2, rel=1e-9)


def test_the_finite_difference_steps_are_relative_or_in_log10_units():
    problem = FitProblem(params=[param("a", 0.5), param("k", 1e-4, lower=1e-8, upper=1.0, transform="log")],
                         setup=None, measured=Y, weights=W, step=1e-3, max_evaluations=1)
    runner = FakeRunner(lambda v: v[0] * X + math.log10(v[1]))
    fit(problem, runner)
    first = [v for _, v in runner.batches[0]]
    assert first[0].tolist() == [0.5, 1e-4]
    assert first[1][0] == pytest.approx(0.5 * 1.001, rel=1e-15) and first[1][1] == 1e-4
    assert first[2][0] == 0.5 and first[2][1] == pytest.approx(1e-4 * 10 ** 1e-3, rel=1e-12)


@pytest.mark.parametrize("model, names, flag", [
    (lambda v: v[0] * X + v[1] + 0.0 * v[2], ("a", "b", "c"),
     "c: no measured value is sensitive to it"),
    # two parameters that only act through their sum (plus a little of x for a)
    (lambda v: (v[0] + v[1]) * X + 1e-3 * v[0] * X ** 2 + v[2], ("a", "b", "c"),
     "a and b: correlation"),
])
def test_parameters_the_data_do_not_determine_are_flagged_by_name(model, names, flag):
    params = [param(n, 0.5 + 0.1 * k) for k, n in enumerate(names)]
    problem = FitProblem(params=params, setup=None, measured=Y, weights=np.ones(5), xtol=1e-12, ftol=1e-12,
                         gtol=1e-12)
    res = fit(problem, FakeRunner(model))
    assert any(f.startswith(flag) for f in res.flags), res.flags
    assert any(f"warning: {flag}" in line for line in summary_lines(res))


def dip(v):
    """A residual with a false minimum at a = 4/3 and the true one at a = 3:
    r(a) = (a - 3) (1 + (a - 1)^2), shifted by +-0.1 in two values."""
    g = (v[0] - 3.0) * (1.0 + (v[0] - 1.0) ** 2)
    return np.array([g + 0.1, g - 0.1])


def test_latin_hypercube_starts_run_together_keep_the_best_and_count_who_reached_it():
    params = [param("a", 0.5, lower=0.0, upper=5.0)]
    problem = FitProblem(params=params, setup=None, measured=np.zeros(2), weights=np.ones(2))
    alone = fit(problem, FakeRunner(dip))
    assert alone.estimate[0] == pytest.approx(4 / 3, rel=1e-4)  # from 0.5 the fit stops in the dip

    starts = 4
    together = threading.Barrier(starts + 1, timeout=20)
    runner = FakeRunner(dip)

    def make_runner():
        first = [True]

        def run(runs):
            if first[0]:  # every start's first batch is out before any has its answer
                first[0] = False
                together.wait()
            return runner(runs)
        return run

    res = fit_starts(problem, make_runner, starts, seed=3)
    assert res.estimate[0] == pytest.approx(3.0, rel=1e-6)
    assert res.objective == pytest.approx(0.02, rel=1e-6)
    assert res.starts == starts + 1 and res.start != 0
    points = start_points(params, starts, seed=3)[:, 0]
    assert np.all((points >= 0.0) & (points <= 5.0))
    assert res.reached == int(np.sum(points > 4 / 3))  # right of the dip every start goes to 3
    assert 1 <= res.reached < starts + 1
    assert res.runs == sum(len(b) for b in runner.batches)
    labels = {label.split("-")[0] for b in runner.batches for label, _ in b}
    assert labels == {f"s{k}" for k in range(starts + 1)}
    assert f"{res.reached} of {starts + 1} starts reached the best objective" in "\n".join(summary_lines(res))


def test_starts_need_both_bounds():
    with pytest.raises(ToolError, match='--starts draws within the bounds; give "lower" and "upper"'):
        start_points([param("a", 0.5, lower=None)], 2)
