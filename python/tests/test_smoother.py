"""The ensemble smoother's update, its lambda rules and its localization,
against the exact posterior of a linear-Gaussian problem."""

import math

import numpy as np
import pytest

from aqx2d_tools.analysis import (EnsembleState, SmootherOptions, continue_smoother, gaspari_cohn,
                                  lm_update, localizer_from_distances, objective, perturbed_targets,
                                  run_smoother, smoother_iteration)


class LinearGaussian:
    """d = G m + e with m ~ N(mean, diag(sd^2)) and e ~ N(0, diag(1 / w^2));
    parameter 4 acts on no observation."""

    def __init__(self):
        rng = np.random.default_rng(11)
        self.g = rng.normal(size=(6, 4))
        self.g[:, 3] = 0.0
        self.mean = np.array([1.0, -0.5, 2.0, 0.3])
        self.sd = np.array([1.0, 0.5, 2.0, 1.5])
        self.w = np.full(6, 2.0)
        self.d = self.g @ np.array([0.5, 0.0, 1.0, 0.0]) + rng.normal(size=6) / self.w
        cm = np.diag(self.sd ** 2)
        cd = np.diag(1.0 / self.w ** 2)
        gain = cm @ self.g.T @ np.linalg.inv(self.g @ cm @ self.g.T + cd)
        self.post_mean = self.mean + gain @ (self.d - self.g @ self.mean)
        self.post_cov = cm - gain @ self.g @ cm

    def prior(self, n, rng):
        return self.mean + rng.standard_normal((n, 4)) * self.sd

    def one_step(self, n, rng, localizer=None):
        m = self.prior(n, rng)
        t = perturbed_targets(self.d, self.w, n, rng)
        return m, lm_update(m, m @ self.g.T, t, self.w, 0.0, scale=self.sd, localizer=localizer)

    def evaluate(self, m, _realizations):
        return m @ self.g.T


@pytest.fixture(scope="module")
def lg():
    return LinearGaussian()


def test_one_step_without_lambda_converges_to_the_exact_posterior(lg):
    # RMS error over 200 independent ensembles of each size: sampling error
    # falls as 1 / sqrt(N), sqrt(10) = 3.16 times from 100 to 1000 members.
    def rms_errors(n):
        e_mean = e_cov = 0.0
        for r in range(200):
            _, post = lg.one_step(n, np.random.default_rng([n, r]))
            e_mean += np.sum((post.mean(axis=0) - lg.post_mean) ** 2)
            e_cov += np.sum((np.cov(post.T) - lg.post_cov) ** 2)
        return math.sqrt(e_mean / 200), math.sqrt(e_cov / 200)

    small, large = rms_errors(100), rms_errors(1000)
    assert small[0] / large[0] >= 2.5, (small, large)
    assert small[1] / large[1] >= 2.5, (small, large)
    assert large[0] < 0.1 * np.linalg.norm(lg.sd) and large[1] < 0.1 * np.linalg.norm(lg.sd ** 2)


def test_a_parameter_no_observation_sees_keeps_its_prior_spread(lg):
    prior, post = lg.one_step(2000, np.random.default_rng(3))
    ratio = post.std(axis=0) / prior.std(axis=0)
    assert ratio[3] == pytest.approx(1.0, abs=0.03)
    assert abs(post[:, 3].mean() - prior[:, 3].mean()) < 0.1 * lg.sd[3]
    exact = np.sqrt(np.diag(lg.post_cov)[:3]) / lg.sd[:3]  # the others shrink as they should
    np.testing.assert_allclose(ratio[:3], exact, rtol=0.1)
    assert np.all(exact < 0.8)


def test_localizers_all_ones_and_one_that_cuts_a_parameter_off(lg):
    rng = np.random.default_rng(8)
    m = lg.prior(50, rng)
    t = perturbed_targets(lg.d, lg.w, 50, rng)
    d = m @ lg.g.T
    plain = lm_update(m, d, t, lg.w, 0.5, scale=lg.sd)
    ones = lm_update(m, d, t, lg.w, 0.5, scale=lg.sd, localizer=np.ones((4, 6)))
    np.testing.assert_allclose(ones, plain, rtol=0, atol=1e-13)
    cut = np.ones((4, 6))
    cut[1] = 0.0  # parameter 2 from every observation
    local = lm_update(m, d, t, lg.w, 0.5, scale=lg.sd, localizer=cut)
    np.testing.assert_array_equal(local[:, 1], m[:, 1])
    np.testing.assert_allclose(local[:, [0, 2, 3]], plain[:, [0, 2, 3]], atol=1e-13)
    assert np.max(np.abs(plain[:, 1] - m[:, 1])) > 1e-3


def test_lambda_damps_the_step(lg):
    rng = np.random.default_rng(2)
    m = lg.prior(40, rng)
    t = perturbed_targets(lg.d, lg.w, 40, rng)
    steps = [np.linalg.norm(lm_update(m, m @ lg.g.T, t, lg.w, lam, scale=lg.sd) - m)
             for lam in (0.0, 1.0, 10.0, 1e6)]
    assert steps[0] > steps[1] > steps[2] > 1e3 * steps[3]


def test_gaspari_cohn_taper():
    # by hand: 1 at 0; at half the length 5/24 from both pieces; 0 at the length and beyond
    np.testing.assert_allclose(gaspari_cohn(np.array([0.0, 50.0, 100.0, 150.0]), 100.0),
                               [1.0, 5.0 / 24.0, 0.0, 0.0], atol=1e-15)
    near = gaspari_cohn(np.array([50.0 - 1e-9, 50.0 + 1e-9]), 100.0)
    assert near[0] == pytest.approx(near[1], abs=1e-8)
    r = np.linspace(0.0, 100.0, 201)
    assert np.all(np.diff(gaspari_cohn(r, 100.0)) <= 0.0)
    # a taper matrix over points of the plane is a correlation matrix: no negative eigenvalue
    pts = np.random.default_rng(1).uniform(0.0, 300.0, (120, 2))
    corr = localizer_from_distances(pts, pts, 100.0)
    assert np.min(np.linalg.eigvalsh(corr)) > -1e-10
    np.testing.assert_allclose(localizer_from_distances(np.array([[0.0, 0.0]]),
                                                        np.array([[30.0, 40.0]]), 100.0),
                               gaspari_cohn(np.array([[50.0]]), 100.0))


def bounds(n):
    return np.full(n, -np.inf), np.full(n, np.inf)


def test_iterations_reduce_the_objective_and_follow_the_lambda_rules(lg):
    rng = np.random.default_rng(5)
    n = 60
    prior = lg.prior(n, rng)
    targets = perturbed_targets(lg.d, lg.w, n, rng)
    states, reports = run_smoother(lg.evaluate, prior, targets, lg.w, *bounds(4), 3,
                                   options=SmootherOptions(subset=8), seed=7)
    phis = [s.objective(lg.w).mean() for s in states]
    assert reports[1].accepted and phis[1] < phis[0]
    for before, after, rep in zip(states, states[1:], reports[1:]):
        assert {lam for lam, _ in rep.trials} == {before.lam * f for f in (0.1, 1.0, 10.0)}
        if rep.accepted:
            assert after.lam == pytest.approx(0.75 * rep.lam)
            assert rep.lam in {lam for lam, _ in rep.trials}
        else:
            assert after.lam == pytest.approx(10.0 * before.lam)


def test_an_update_that_makes_every_fit_worse_is_refused():
    # the runs' misfit grows with the distance from the prior point: every step is worse
    rng = np.random.default_rng(0)
    prior = rng.normal(size=(10, 2))

    def evaluate(m, labels):
        return np.repeat((1.0 + 100.0 * np.linalg.norm(m - prior[labels], axis=1))[:, None], 3, axis=1)

    w = np.ones(3)
    targets = perturbed_targets(np.zeros(3), w, 10, rng)
    states, reports = run_smoother(evaluate, prior, targets, w, *bounds(2), 1,
                                   options=SmootherOptions(initial_lambda=2.0, subset=3), seed=1)
    assert not reports[1].accepted and math.isnan(reports[1].lam)
    assert states[1].lam == pytest.approx(20.0)
    np.testing.assert_array_equal(states[1].parameters, prior)
    assert states[1].iteration == 1


def test_failed_and_outlier_realizations_drop_out_and_bounds_hold(lg):
    rng = np.random.default_rng(9)
    n = 30
    prior = lg.prior(n, rng)
    targets = perturbed_targets(lg.d, lg.w, n, rng, unperturbed=[0])
    calls = []

    def evaluate(m, labels):
        calls.append(len(labels))
        d = m @ lg.g.T
        if len(calls) == 1:        # the prior run: 5 an outlier, so is the base, but protected
            d[labels == 5] += 1e3
            d[labels == 0] += 1e3
        else:                      # afterwards realization 7 fails
            d[labels == 7] = np.nan
        return d

    lower, upper = lg.mean - 0.5 * lg.sd, lg.mean + 0.5 * lg.sd
    states, reports = run_smoother(evaluate, np.clip(prior, lower, upper), targets, lg.w, lower,
                                   upper, 1, options=SmootherOptions(outlier_factor=10.0, subset=30),
                                   protect=[0], seed=2)
    assert reports[0].outliers == [5] and reports[0].failed == []
    assert reports[1].accepted and reports[1].failed == [7]
    alive = states[1].realizations.tolist()
    assert 0 in alive and 5 not in alive and 7 not in alive and len(alive) == n - 2
    assert np.all(states[1].parameters >= lower) and np.all(states[1].parameters <= upper)
    assert np.any(states[1].parameters == lower) or np.any(states[1].parameters == upper)


def test_continuing_from_a_state_repeats_the_uninterrupted_run(lg):
    rng = np.random.default_rng(4)
    prior = lg.prior(40, rng)
    targets = perturbed_targets(lg.d, lg.w, 40, rng)
    opts = SmootherOptions(subset=5)
    full, _ = run_smoother(lg.evaluate, prior, targets, lg.w, *bounds(4), 3, options=opts, seed=3)
    saved = full[1]
    state = EnsembleState(iteration=saved.iteration, realizations=saved.realizations.copy(),
                          parameters=saved.parameters.copy(), simulated=saved.simulated.copy(),
                          targets=saved.targets.copy(), lam=saved.lam)
    for k in (2, 3):
        state, _ = continue_smoother(state, lg.evaluate, lg.w, *bounds(4), opts, seed=3)
        np.testing.assert_array_equal(state.parameters, full[k].parameters)
        assert state.lam == full[k].lam


def test_trials_run_together_on_the_subset_only_and_the_rest_after(lg):
    rng = np.random.default_rng(6)
    prior = lg.prior(20, rng)
    targets = perturbed_targets(lg.d, lg.w, 20, rng)
    state = EnsembleState(0, np.arange(20), prior, prior @ lg.g.T, targets, lam=1.0)
    seen = []

    def evaluate(m, labels):
        seen.append(sorted(labels.tolist()))
        return m @ lg.g.T

    new, rep = smoother_iteration(state, evaluate, lg.w, *bounds(4), [2, 9, 11], SmootherOptions())
    assert seen[0] == [2, 2, 2, 9, 9, 9, 11, 11, 11]  # the three trials together
    assert rep.accepted and seen[1] == [i for i in range(20) if i not in (2, 9, 11)]
    np.testing.assert_array_equal(objective(new.simulated, targets, lg.w),
                                  objective(new.parameters @ lg.g.T, targets, lg.w))
