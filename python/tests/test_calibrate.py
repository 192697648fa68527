"""aqx2d-calibrate on synthetic problems: measured heads made by the model
itself from known conductivities of three zones and a storage coefficient,
the fit started a factor of 10 away from each."""

import shutil

import numpy as np
import pytest

from aqx2d_tools.ensemble.calibration import CalibrationSettings, prepare_calibration, run_calibration, fit, batch_runner
from aqx2d_tools.ensemble.cluster import ClusterSettings, open_client
from aqx2d_tools.model import Model

from conftest import aqx2d_binary_or_skip
from ensemble_support import (TIMES, command, read_table, refusing_simulator, rows_in, truth_observations, write_case,
                              write_measured, zone_edits, zone_parameters)

TRUE = {"k_sand": 2e-3, "k_clay": 1e-4, "k_silt": 5e-4, "s": 2e-3}
START = {"k_sand": 2e-2, "k_clay": 1e-5, "k_silt": 5e-3, "s": 2e-4}
ZONE = {"k_sand": "sand", "k_clay": "clay", "k_silt": "silt", "s": 1}
NOISE_SD = 0.005
SEEDS = range(1, 21)


@pytest.fixture(scope="module")
def exe():
    return aqx2d_binary_or_skip()


@pytest.fixture(scope="module")
def case(tmp_path_factory, exe):
    root = tmp_path_factory.mktemp("case")
    c = write_case(root)
    c["params"].write_text(zone_parameters(START, ZONE), encoding="utf-8")
    obs = truth_observations(c, zone_edits(TRUE, ZONE), TIMES, exe)
    c["truth"] = obs
    c["measured"] = root / "measured.csv"
    write_measured(c["measured"], obs, obs["simulated"].to_numpy())
    return c


@pytest.fixture(scope="module")
def client():
    with open_client(ClusterSettings(workers=2)) as c:
        yield c


def _settings(case, out, **kw):
    return CalibrationSettings(directory=str(case["model"]), parameters=str(case["params"]), wells=str(case["wells"]),
                               measured=str(kw.pop("measured", case["measured"])), out=str(out),
                               exe=aqx2d_binary_or_skip(), **kw)


def test_the_command_recovers_every_parameter_and_writes_its_tables_and_model(case, tmp_path):
    out = tmp_path / "out"
    r = command("calibrate", case["model"], case["params"], case["wells"], "--measured", case["measured"],
                "--out", out, "--workers", 2, "--exe", aqx2d_binary_or_skip(), timeout=600)
    assert r.returncode == 0, r.stderr
    rows = read_table(out / "parameters.csv")
    assert rows[0] == ["name", "initial", "estimate", "lower95", "upper95"]
    names = [row[0] for row in rows[1:]]
    assert names == list(TRUE)
    for name, initial, estimate, lower, upper in rows[1:]:
        assert float(initial) == START[name]
        assert abs(float(estimate) / TRUE[name] - 1) < 1e-3, (name, estimate)
        assert float(lower) <= float(estimate) <= float(upper)
    # the objective falls at every accepted iteration, the runs add up
    its = read_table(out / "iterations.csv")
    assert its[0] == ["iteration", "objective", "runs"] + names
    objective = [float(row[1]) for row in its[1:]]
    runs = [int(row[2]) for row in its[1:]]
    assert [int(row[0]) for row in its[1:]] == list(range(len(its) - 1))
    assert all(b < a for a, b in zip(objective, objective[1:]))
    assert runs[0] == 5 and all(b > a for a, b in zip(runs, runs[1:]))  # the start and its forward Jacobian
    assert [float(v) for v in its[1][3:]] == list(START.values())
    assert f"iteration {len(its) - 2:3d}  objective" in r.stdout
    # correlations: symmetric with ones on the diagonal
    corr = read_table(out / "correlation.csv")
    c = np.array([[float(v) for v in row[1:]] for row in corr[1:]])
    assert corr[0] == ["name"] + names and [row[0] for row in corr[1:]] == names
    assert np.allclose(c, c.T, atol=1e-12) and np.allclose(np.diag(c), 1.0, atol=1e-12)
    # residuals are measured - simulated at the measured values, weight 1 by default
    res = read_table(out / "residuals.csv")
    assert res[0] == ["name", "time", "measured", "simulated", "residual", "weight"]
    assert len(res) - 1 == len(case["truth"])
    for name, t, m, s, resid, w in res[1:]:
        assert float(resid) == float(m) - float(s) and w == "1.0"
        assert abs(float(resid)) < 1e-5
    # the calibrated model is the user's with the estimates in it
    cal = Model.read(out / "model")
    user = Model.read(case["model"])
    est = {row[0]: float(row[2]) for row in rows[1:]}
    assert list(cal.kx) == [est["k_sand"], est["k_clay"], est["k_silt"]] == list(cal.ky)
    assert cal.ss[0] == est["s"] and list(cal.ss[1:]) == list(user.ss[1:])
    assert np.array_equal(cal.params.output_times, user.params.output_times) and cal.params.iprt == user.params.iprt
    assert (out / "hydrographs.png").stat().st_size > 0 and (out / "observed_vs_simulated.png").stat().st_size > 0
    assert "k_clay" in r.stdout.splitlines()[-3]
    # the final line's runs are those of iterations.csv, or it says where the rest went
    final = next(ln for ln in r.stdout.splitlines() if " iterations, " in ln)
    last = runs[-1]
    assert f" {last} runs," in final or f"({last} up to the last row of iterations.csv, " in final, final
    # how good the fit is, in the units of the data: printed and written
    summary = (out / "summary.txt").read_text(encoding="utf-8")
    assert f"from {len(res) - 1} measured values of positive weight, 4 parameters, {len(res) - 5} degrees" in summary
    assert "standard error of the residuals" in summary and "Student's t" in summary
    assert "standard error of the residuals" in r.stdout
    rmse = read_table(out / "rmse.csv")
    assert rmse[0] == ["name", "values", "rmse"]
    wells = sorted({row[0] for row in res[1:]})
    assert sorted(row[0] for row in rmse[1:]) == wells
    for name, count, value in rmse[1:]:
        e = [float(row[4]) for row in res[1:] if row[0] == name]
        assert int(count) == len(e) and abs(float(value) - (sum(v * v for v in e) / len(e)) ** 0.5) < 1e-12
    # an OUT holding this calibration is refused before any run, unless --force
    again = command("calibrate", case["model"], case["params"], case["wells"], "--measured", case["measured"],
                    "--out", out, "--workers", 1, "--exe", aqx2d_binary_or_skip(), timeout=120)
    assert again.returncode == 2 and ("already holds a calibration (iterations.csv); give --resume to continue it, "
                                      "--force to overwrite it") in again.stderr


def test_central_differences_recover_every_parameter_too(case, client, tmp_path):
    res = run_calibration(_settings(case, tmp_path / "out", jacobian="central", figures=False), client=client,
                          out=lambda text: None)
    for p, estimate in zip(res.params, res.estimate):
        assert abs(estimate / TRUE[p.name] - 1) < 1e-3, (p.name, estimate)
    assert res.iterations[0].runs == 9  # the start and two runs per parameter


def test_with_noise_of_known_variance_the_95_percent_intervals_cover_the_truth(case, client, tmp_path):
    job = prepare_calibration(_settings(case, tmp_path / "out", figures=False))
    truth = case["truth"]["simulated"].to_numpy()
    covered = {name: 0 for name in TRUE}
    for seed in SEEDS:
        rng = np.random.default_rng(seed)
        job.problem.measured = truth + NOISE_SD * rng.standard_normal(len(truth))
        job.problem.weights = np.full(len(truth), 1.0 / NOISE_SD ** 2)
        res = fit(job.problem, batch_runner(client, job.problem.setup))
        assert res.degrees_of_freedom == len(truth) - 4
        for p, lo, hi in zip(res.params, res.lower95, res.upper95):
            covered[p.name] += lo <= TRUE[p.name] <= hi
    # 20 seeds: sand 20, clay 17, silt 20, storage 19 (binomial(20, 0.95) gives 16 or more 98 % of the time)
    assert all(count >= 16 for count in covered.values()), covered
    assert sum(covered.values()) >= 0.85 * 4 * len(SEEDS), covered


def test_a_failed_trial_step_is_rejected_and_the_fit_still_converges(case, tmp_path):
    refusing = refusing_simulator(tmp_path, aqx2d_binary_or_skip(), line=1, below=1.5e-3)
    r = command("calibrate", case["model"], case["params"], case["wells"], "--measured", case["measured"],
                "--out", tmp_path / "out", "--workers", 2, "--exe", refusing, "--no-figures", timeout=600)
    assert r.returncode == 0, r.stderr
    assert "trial step rejected: " in r.stdout and "the trust region shrinks" in r.stdout, r.stdout
    assert "aqx2d: model refused (conductivity below 0.0015)" in r.stdout
    for name, _, estimate, _, _ in read_table(tmp_path / "out" / "parameters.csv")[1:]:
        assert abs(float(estimate) / TRUE[name] - 1) < 1e-3, (name, estimate)


def test_a_fit_whose_start_fails_ends_with_status_1(case, tmp_path):
    refusing = refusing_simulator(tmp_path, aqx2d_binary_or_skip(), line=1, below=1.0)
    r = command("calibrate", case["model"], case["params"], case["wells"], "--measured", case["measured"],
                "--out", tmp_path / "out", "--workers", 1, "--exe", refusing, timeout=300)
    assert r.returncode == 1
    assert r.stderr.strip().splitlines()[-1] == ("aqx2d-calibrate: at the initial values the run at the trial "
                                                 "point is failed: aqx2d: model refused (conductivity below 1.0) "
                                                 "(and 4 more)")


def test_bad_input_is_refused_with_status_2(case, tmp_path):
    unknown = tmp_path / "m.csv"
    unknown.write_text("name,time,value\nw_nowhere,1e4,9.5\n", encoding="utf-8")
    cases = [
        (["--measured", unknown], "measured values name 'w_nowhere', which is neither a well"),
        (["--measured", case["measured"], "--step", "0"], "--step 0.0: must be a positive number"),
        (["--measured", case["measured"], "--jacobian", "backward"], "invalid choice: 'backward'"),
        ([], "the following arguments are required: --measured"),
    ]
    for args, expected in cases:
        r = command("calibrate", case["model"], case["params"], case["wells"], "--out", tmp_path / "out", *args,
                    timeout=120)
        assert r.returncode == 2 and expected in r.stderr, (args, r.stderr)
        assert not (tmp_path / "out").exists()


def test_latin_hypercube_starts_go_to_the_cluster_together_and_the_best_is_kept(case, tmp_path):
    out = tmp_path / "out"
    r = command("calibrate", case["model"], case["params"], case["wells"], "--measured", case["measured"],
                "--out", out, "--workers", 2, "--exe", aqx2d_binary_or_skip(), "--starts", 2, "--seed", 4,
                "--no-figures", timeout=600)
    assert r.returncode == 0, r.stderr
    for name, _, estimate, _, _ in read_table(out / "parameters.csv")[1:]:
        assert abs(float(estimate) / TRUE[name] - 1) < 1e-3, (name, estimate)
    its = read_table(out / "iterations.csv")
    assert its[0][:4] == ["start", "iteration", "objective", "runs"]
    assert {row[0] for row in its[1:]} == {"0", "1", "2"}  # every start's iterations, as they come
    assert [row for row in its[1:] if row[0] == "0"][0][4:] == [repr(v) for v in START.values()]
    summary = (out / "summary.txt").read_text(encoding="utf-8")
    assert " of 3 starts reached the best objective" in summary, summary
    final = next(ln for ln in r.stdout.splitlines() if " iterations, " in ln)
    assert "runs over 3 starts" in final


def test_a_fit_cut_short_in_a_jacobian_resumes_and_reruns_only_its_missing_runs(case, tmp_path):
    full, part = tmp_path / "full", tmp_path / "part"
    args = [case["model"], case["params"], case["wells"], "--measured", case["measured"], "--workers", 2, "--exe",
            aqx2d_binary_or_skip(), "--no-figures"]
    r = command("calibrate", *args, "--out", full, timeout=600)
    assert r.returncode == 0, r.stderr
    shutil.copytree(full, part)
    lines = (part / "runs.csv").read_text(encoding="utf-8").splitlines(keepends=True)
    keep = 1 + 5 + 3  # the header, the start's batch and part of the next batch (a point and its Jacobian)
    (part / "runs.csv").write_text("".join(lines[:keep]) + lines[keep][:20], encoding="utf-8")
    for name in ("iterations.csv", "parameters.csv", "residuals.csv", "correlation.csv", "progress.csv"):
        (part / name).unlink()
    r = command("calibrate", *args, "--out", part, "--resume", timeout=600)
    assert r.returncode == 0, r.stderr
    assert f"resuming: {keep - 1} runs in" in r.stdout
    assert rows_in(part / "progress.csv") == len(lines) - keep  # only the runs the journal did not hold
    for name in ("iterations.csv", "parameters.csv", "residuals.csv", "correlation.csv"):
        assert read_table(part / name) == read_table(full / name), name
