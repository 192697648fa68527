"""aqx2d-ies on the synthetic aquifer with a local cluster: the smoother
fits heads made by the model from known conductivities, writes the tables
of every iteration and the posterior mean model, resumes after iteration k
or in the middle of an iteration to the tables of an uninterrupted run, and
drops failed realizations, the base one loudly."""

import os
import shutil
import signal

import numpy as np
import pytest

from aqx2d_tools.model import Model

from conftest import aqx2d_binary_or_skip
from ensemble_support import (K_CLAY, K_SAND, NAMES, TIMES, command, misbehaving_simulator, parameters_text, read_table,
                              refusing_simulator, rows_in, start_command, stop, truth_observations, wait_for,
                              write_case, write_measured)

TRUE = {"sand": 3e-3, "clay": 3e-4}
N = 16
TABLES = ["objective.csv"] + [f"iteration_{k}/{t}" for k in range(3) for t in ("parameters.csv",
                                                                              "observations.csv")]


@pytest.fixture(scope="module")
def exe():
    return aqx2d_binary_or_skip()


@pytest.fixture(scope="module")
def case(tmp_path_factory, exe):
    root = tmp_path_factory.mktemp("case")
    c = write_case(root)
    obs = truth_observations(c, {zone: {"kx": k, "ky": k} for zone, k in TRUE.items()}, TIMES, exe)
    c["measured"] = root / "measured.csv"
    write_measured(c["measured"], obs, obs["simulated"], weight=100.0)  # sigma = 1 cm
    return c


def _ies_args(case, exe, out, iterations=2):
    return [case["model"], case["params"], case["wells"], "--measured", case["measured"], "--out", out, "--n", N,
            "--seed", 4, "--iterations", iterations, "--workers", 2, "--exe", exe]


def _ies(case, exe, out, *args, iterations=2):
    return command("ies", *_ies_args(case, exe, out, iterations), *args, timeout=600)


@pytest.fixture(scope="module")
def uninterrupted(case, exe, tmp_path_factory):
    out = tmp_path_factory.mktemp("full") / "out"
    r = _ies(case, exe, out)
    assert r.returncode == 0, r.stderr
    return out


def test_the_smoother_fits_and_writes_its_tables_and_the_mean_model(case, uninterrupted):
    out = uninterrupted
    objective = read_table(out / "objective.csv")
    assert objective[0] == ["iteration", "mean", "sd", "min", "max", "lambda", "alive", "base"]
    assert [row[0] for row in objective[1:]] == ["0", "1", "2"]
    assert [row[7] for row in objective[1:]] == ["kept"] * 3
    means = [float(row[1]) for row in objective[1:]]
    assert means[2] < means[1] < 0.2 * means[0]
    assert objective[1][5] == "" and objective[2][5] != ""
    prior = read_table(out / "iteration_0" / "parameters.csv")
    assert prior[0] == ["realization"] + NAMES
    assert [int(row[0]) for row in prior[1:]] == list(range(N + 1))
    assert [float(v) for v in prior[1][1:]] == [2e-3, 1e-4, 1.0]  # the base: the initial values
    last = read_table(out / "iteration_2" / "parameters.csv")
    values = np.array([[float(v) for v in row[1:]] for row in last[1:]])
    # the posterior has moved to the truth: the sand's conductivity within a factor 1.3
    assert abs(np.mean(np.log10(values[:, 0])) - np.log10(TRUE["sand"])) < np.log10(1.3)
    obs = read_table(out / "iteration_2" / "observations.csv")
    assert obs[0] == ["realization", "name", "time", "simulated"]
    assert len(obs) - 1 == len(last[1:]) * 5 * len(TIMES)
    model = Model.read(out / "model")  # the mean of log10 k (log transforms), the mean river factor
    kx = model.kx.tolist()
    assert kx[0] == pytest.approx(10 ** np.mean(np.log10(values[:, 0])), rel=1e-12)
    assert kx[1] == pytest.approx(10 ** np.mean(np.log10(values[:, 1])), rel=1e-12)
    river = Model.read(case["model"]).dirichlet.values * np.mean(values[:, 2])
    np.testing.assert_allclose(model.dirichlet.values, river, rtol=1e-12)
    for name in ("fan_w_clay.png", "hist_k_sand.png", "hist_river.png"):
        assert (out / name).stat().st_size > 0


def test_resumed_after_an_iteration_or_inside_one_it_gives_the_same_tables(case, exe, uninterrupted, tmp_path):
    after = tmp_path / "after"
    r = _ies(case, exe, after, "--no-figures", iterations=1)
    assert r.returncode == 0, r.stderr
    r = _ies(case, exe, after, "--no-figures", "--resume")
    assert r.returncode == 0, r.stderr
    assert "resuming after iteration 1" in r.stderr
    for name in TABLES:
        assert read_table(after / name) == read_table(uninterrupted / name), name
    # inside iteration 2: its tables not yet written, half of its runs journaled
    inside = tmp_path / "inside"
    shutil.copytree(uninterrupted, inside)
    for name in ("parameters.csv", "observations.csv"):
        (inside / "iteration_2" / name).unlink()
    objective = (inside / "objective.csv").read_text(encoding="utf-8").splitlines(keepends=True)
    (inside / "objective.csv").write_text("".join(objective[:3]), encoding="utf-8")
    journal = inside / "iteration_2" / "runs.csv"
    runs = journal.read_text(encoding="utf-8").splitlines(keepends=True)
    keep = len(runs) // 2
    journal.write_text("".join(runs[:keep]), encoding="utf-8")
    r = _ies(case, exe, inside, "--no-figures", "--resume")
    assert r.returncode == 0, r.stderr
    assert f", {len(runs) - keep} runs;" in r.stdout  # only the runs missing from the journal
    for name in TABLES:
        assert read_table(inside / name) == read_table(uninterrupted / name), name


def test_a_smoother_written_before_the_base_column_resumes_to_the_same_tables(case, exe, uninterrupted, tmp_path):
    # objective.csv as it was written before the base column: seven columns,
    # iteration 2 still to run
    old = tmp_path / "old"
    shutil.copytree(uninterrupted, old)
    for name in ("parameters.csv", "observations.csv", "runs.csv"):
        (old / "iteration_2" / name).unlink()
    rows = read_table(old / "objective.csv")
    (old / "objective.csv").write_text("".join(",".join(r[:7]) + "\n" for r in rows[:3]), encoding="utf-8")
    r = _ies(case, exe, old, "--no-figures", "--resume")
    assert r.returncode == 0, r.stderr
    assert "resuming after iteration 1" in r.stderr
    for name in TABLES:
        assert read_table(old / name) == read_table(uninterrupted / name), name


def test_failed_realizations_drop_out_and_the_base_is_named_loudly(case, exe, tmp_path):
    # the simulator refuses a clay conductivity below 1.0001e-4: the base (1e-4) and about half the prior
    refusing = refusing_simulator(tmp_path, exe, line=2, below=1.0001e-4)
    r = _ies(case, refusing, tmp_path / "out", "--no-figures", iterations=1)
    assert r.returncode == 0, r.stderr
    assert "THE BASE REALIZATION (0, the initial values) FAILED at iteration 0" in r.stderr
    prior = read_table(tmp_path / "out" / "iteration_0" / "parameters.csv")
    alive = [int(row[0]) for row in prior[1:]]
    clay = {int(row[0]): float(row[2]) for row in prior[1:]}
    assert 0 not in alive and all(clay[k] >= 1.0001e-4 for k in alive)
    journal = read_table(tmp_path / "out" / "iteration_0" / "runs.csv")
    failed = sorted(int(row[0].split("-")[0]) for row in journal[1:] if row[1] == "failed")
    assert failed and sorted(set(range(N + 1)) - set(alive)) == failed
    assert ", ".join(str(k) for k in failed if k) in r.stderr
    # the rows of objective.csv computed without the base say so
    objective = read_table(tmp_path / "out" / "objective.csv")
    assert [(row[0], row[6], row[7]) for row in objective[1:]] == [("0", str(len(alive)), "lost"),
                                                                   ("1", objective[2][6], "lost")]


def test_bad_options_are_refused_with_one_line_and_status_2(case, tmp_path):
    for args, expected in ((("--n", "1"), "--n 1"), (("--localize", "-5"), "--localize -5.0"),
                           (("--iterations", "-1"), "--iterations -1")):
        r = command("ies", case["model"], case["params"], case["wells"], "--measured", case["measured"],
                    "--out", tmp_path / "out", *args)
        assert r.returncode == 2, args
        assert expected in r.stderr and len(r.stderr.strip().splitlines()) == 1
    assert not (tmp_path / "out").exists()


def _journaled(out):
    return sum(rows_in(p) for p in out.glob("iteration_*/runs.csv"))


def test_after_the_client_is_killed_resume_reruns_only_the_unfinished_runs(case, exe, uninterrupted, tmp_path):
    slow = misbehaving_simulator(tmp_path, exe, sleep=0.2)
    out = tmp_path / "out"
    proc = start_command("ies", *_ies_args(case, slow, out), "--no-figures")
    try:
        wait_for(lambda: rows_in(out / "iteration_1" / "runs.csv") >= 3, 180, "runs of iteration 1", proc)
        os.killpg(proc.pid, signal.SIGKILL)  # the client and its local cluster, without warning
        proc.wait(timeout=30)
    finally:
        stop(proc)
    journaled = _journaled(out)
    r = _ies(case, exe, out, "--no-figures", "--resume")
    assert r.returncode == 0, r.stderr
    assert f", {_journaled(uninterrupted) - journaled} runs;" in r.stdout
    for name in TABLES:
        assert read_table(out / name) == read_table(uninterrupted / name), name


TWO_ZONES = parameters_text({**K_SAND, "value": 5e-3, "lower": 2e-4, "upper": 2e-2},
                            {**K_CLAY, "value": 3e-4, "lower": 1e-5, "upper": 1e-3, "distribution": "loguniform",
                             "mean": None, "sd": None})


def test_the_posterior_covers_the_truth_and_agrees_with_the_linearized_intervals_of_a_calibration(exe, tmp_path):
    # the two zones of the calibration tests, 5 wells at 10 times with noise of sd 0.005 m; the fit
    # reads its weight as 1 / sd^2, the smoother as 1 / sd
    from scipy.stats import t as student_t

    c = write_case(tmp_path)
    c["params"].write_text(TWO_ZONES, encoding="utf-8")
    times = [5e3, 1e4, 2e4, 4e4, 6e4, 8e4, 1e5, 1.2e5, 1.6e5, 2e5]
    obs = truth_observations(c, {zone: {"kx": k, "ky": k} for zone, k in (("sand", 2e-3), ("clay", 1e-4))}, times,
                             exe)
    sd = 0.005
    noisy = obs["simulated"].to_numpy() + sd * np.random.default_rng(7).standard_normal(len(obs))
    for name, weight in (("cal", 1 / sd ** 2), ("ies", 1 / sd)):
        write_measured(tmp_path / f"{name}.csv", obs, noisy, weight=weight)
    r = command("calibrate", c["model"], c["params"], c["wells"], "--measured", tmp_path / "cal.csv", "--out",
                tmp_path / "cal", "--workers", 2, "--exe", exe, "--no-figures", timeout=600)
    assert r.returncode == 0, r.stderr
    r = command("ies", c["model"], c["params"], c["wells"], "--measured", tmp_path / "ies.csv", "--out",
                tmp_path / "ies", "--n", 100, "--seed", 7, "--iterations", 6, "--workers", 2, "--exe", exe,
                "--no-figures", timeout=600)
    assert r.returncode == 0, r.stderr
    # the intervals are t(0.975, m - 2) s sqrt(diag (J^T W J)^-1) in log10 k, s^2 the objective over m - 2;
    # the smoother knows the noise, so its spread is compared with the intervals' sd at s = 1
    dof = len(obs) - 2
    tq = student_t.ppf(0.975, dof)
    s = np.sqrt(float(read_table(tmp_path / "cal" / "iterations.csv")[-1][1]) / dof)
    post = read_table(tmp_path / "ies" / "iteration_6" / "parameters.csv")
    logk = np.log10(np.array([[float(v) for v in row[1:]] for row in post[1:]]))
    for j, (row, true) in enumerate(zip(read_table(tmp_path / "cal" / "parameters.csv")[1:], (2e-3, 1e-4))):
        linearized = (np.log10(float(row[4])) - np.log10(float(row[3]))) / (2 * tq) / s
        ensemble = logk[:, j].std(ddof=1)
        assert 0.8 < ensemble / linearized < 1.25, (row[0], ensemble, linearized)
        assert logk[:, j].min() <= np.log10(true) <= logk[:, j].max(), row[0]
