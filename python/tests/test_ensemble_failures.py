"""Runs that go wrong are recorded and the ensemble goes on: a realization
the simulator refuses, one past --run-timeout, one whose solves do not all
converge, one that kills every worker that runs it, and one whose values
the model refuses; scratch directories of failed runs are kept on request."""

import os
import re
import time

import pytest

from conftest import aqx2d_binary_or_skip
from ensemble_support import command, misbehaving_simulator, read_table, write_case

# realization: (k_sand, k_clay, river), and what must become of it
REALIZATIONS = [
    (1, (2e-3, 1e-4, 1.0), "ok", "0", ""),
    (2, (2e-3, 7.77e-05, 1.0), "timeout", "", "killed after 4 s (--run-timeout)"),
    (3, (3e-3, 1e-4, 1e308), "failed", "2", "aqx2d: unit 9"),  # the scaled river heads are beyond a double
    (4, (2e-3, 3.33e-05, 1.0), "unconverged", "3", "aqx2d: 3 solves reached ITMXCG iterations"),
    (5, (2e-3, 6.66e-05, 1.0), "lost", "", "the workers running it died (3 times)"),
    (6, (4e-3, 2e-4, 0.99), "ok", "0", ""),
    (7, (1e-3, 1e-4, 1.01), "ok", "0", ""),
]


@pytest.fixture(scope="module")
def case(tmp_path_factory):
    root = tmp_path_factory.mktemp("case")
    c = write_case(root)
    with open(root / "r.csv", "w", encoding="utf-8") as f:
        f.write("realization,k_sand,k_clay,river\n")
        for k, values, *_ in REALIZATIONS:
            f.write(f"{k}," + ",".join(repr(v) for v in values) + "\n")
    c["realizations"] = root / "r.csv"
    return c


def test_failed_runs_are_recorded_and_the_rest_complete(case, tmp_path):
    wrapper = misbehaving_simulator(tmp_path, aqx2d_binary_or_skip())
    out = tmp_path / "out"
    start = time.monotonic()
    r = command("ensemble", case["model"], case["params"], case["wells"], "--out", out,
                "--realizations", case["realizations"], "--times", "1e4,2e5", "--workers", 2, "--exe", wrapper,
                "--run-timeout", 4, "--keep-failed", timeout=400, env={"TMPDIR": str(tmp_path)})
    assert r.returncode == 0, r.stderr
    assert time.monotonic() - start < 300  # the hanging run (600 s) was given up, not waited for
    assert "7 realizations: 3 ok, 1 unconverged, 1 failed, 1 timeout, 1 lost" in r.stdout
    rows = read_table(out / "realizations.csv")
    assert rows[0] == ["realization", "status", "exit", "message", "k_sand", "k_clay", "river"]
    for row, (k, values, status, exit_code, message) in zip(rows[1:], REALIZATIONS):
        assert row[:3] == [str(k), status, exit_code], row
        assert message in row[3], row
        assert row[4:] == [repr(v) for v in values]
    # values for the runs that ended with results, none for the others; the summary counts the ok runs
    observed = {row[0] for row in read_table(out / "observations.csv")[1:]}
    assert observed == {"1", "4", "6", "7"}
    assert {row[-1] for row in read_table(out / "summary.csv")[1:]} == {"3"}
    # the failed and the timed-out runs' files came back from the workers into OUT/failed/, named on stderr,
    # with a note of the run's parameters; nothing stays in a worker's temporary directory
    kept = re.findall(r"realization (\d+): (failed|timeout): .* \(kept in (\S+)\)", r.stderr)
    assert sorted((k, s) for k, s, _ in kept) == [("2", "timeout"), ("3", "failed")], r.stderr
    for k, _, directory in kept:
        assert directory == str(out / "failed" / k)
        assert os.path.isfile(os.path.join(directory, "aqx2d.fnames"))
        assert os.path.isfile(os.path.join(directory, "zones.mat"))
        values = next(v for n, v, *_ in REALIZATIONS if n == int(k))
        assert read_table(os.path.join(directory, "parameters.csv")) == [["name", "value"]] + [
            [name, repr(v)] for name, v in zip(("k_sand", "k_clay", "river"), values)]
    failed_dir = [d for k, _, d in kept if k == "3"][0]
    with open(os.path.join(failed_dir, "dirichlet.bc"), encoding="latin-1") as f:
        assert "inf" in f.read()
    assert os.path.getsize(os.path.join(failed_dir, "listing.out")) > 0
    assert not (tmp_path / "aqx2d-failed-runs").exists()


def test_a_value_the_model_refuses_fails_that_realization_only(case, tmp_path):
    params = tmp_path / "p.toml"
    params.write_text(case["params"].read_text() + '\n[[parameter]]\nname = "s"\nset = "ss"\nzone = 1\n'
                      'value = 1e-3\n', encoding="utf-8")
    realizations = tmp_path / "r.csv"
    realizations.write_text("k_sand,k_clay,river,s\n2e-3,1e-4,1.0,1e-3\n2e-3,1e-4,1.0,-1e-3\n", encoding="utf-8")
    out = tmp_path / "out"
    r = command("ensemble", case["model"], params, case["wells"], "--out", out, "--realizations", realizations,
                "--times", "1e4", "--workers", 1, "--exe", aqx2d_binary_or_skip(), "--no-figures", timeout=300)
    assert r.returncode == 0, r.stderr
    rows = read_table(out / "realizations.csv")
    assert rows[1][:4] == ["1", "ok", "0", ""]
    assert rows[2][:3] == ["2", "failed", ""]
    assert rows[2][3] == "parameter values refused: s = -0.001: zone 1 ss = -0.001: must be zero or more"


def test_workers_write_only_inside_their_scratch_directories(tmp_path):
    """Whatever the user's file list names (absolute paths, '..'), the runs
    write nothing there: a worker writes its own file list."""
    case = write_case(tmp_path / "case")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    names = (case["model"] / "aqx2d.fnames").read_text().splitlines()
    inputs, outputs = names[1:8], names[8:]
    outputs = [str(elsewhere / "l.out"), "../up.out"] + [f"../../x{k}.out" for k in range(len(outputs) - 2)]
    assert all(len(n) <= 30 for n in outputs[1:]), outputs
    if len(outputs[0]) > 30:
        outputs[0] = "../../listing.out"
    (case["model"] / "aqx2d.fnames").write_text("\n".join([names[0]] + inputs + outputs) + "\n")
    before = sorted(p.relative_to(tmp_path) for p in tmp_path.rglob("*"))
    out = tmp_path / "case" / "out"
    r = command("ensemble", case["model"], case["params"], case["wells"], "--out", out, "--n", 2, "--seed", 3,
                "--times", "1e4", "--workers", 1, "--exe", aqx2d_binary_or_skip(), "--no-figures",
                env={"TMPDIR": str(tmp_path / "tmp")}, timeout=300)
    assert r.returncode == 0, r.stderr
    assert "2 realizations: 2 ok" in r.stdout
    after = sorted(p.relative_to(tmp_path) for p in tmp_path.rglob("*")
                   if not p.is_relative_to(out) and not p.is_relative_to(tmp_path / "tmp"))
    assert after == before
    assert not list(elsewhere.iterdir())
    assert not (tmp_path / "x0.out").exists() and not (tmp_path / "case" / "up.out").exists()


def test_runs_whose_solves_do_not_converge_are_kept_apart_from_the_summary(tmp_path):
    case = write_case(tmp_path / "case")
    from aqx2d_tools.model import Model

    m = Model.read(case["model"])
    m.set_parameters(itmxcg=2)  # two conjugate-gradient iterations cannot solve a step
    m.write(case["model"])
    out = tmp_path / "out"
    r = command("ensemble", case["model"], case["params"], case["wells"], "--out", out, "--n", 2, "--seed", 3,
                "--times", "1e4,2e5", "--workers", 1, "--exe", aqx2d_binary_or_skip(), timeout=300)
    assert r.returncode == 1, r.stderr  # no realization ended ok: the job did not do its work
    assert "2 realizations: 0 ok, 2 unconverged" in r.stdout
    assert r.stderr.splitlines()[-1].startswith("aqx2d-ensemble: no realization ended ok (of 2); the tables in ")
    rows = read_table(out / "realizations.csv")[1:]
    assert [row[1:3] for row in rows] == [["unconverged", "3"]] * 2
    assert all(row[3].startswith("aqx2d: ") and "the heads may be wrong" in row[3] for row in rows), rows
    assert len(read_table(out / "observations.csv")) - 1 == 2 * 2 * 5  # their values are kept
    summary = read_table(out / "summary.csv")[1:]
    assert summary and all(row[2:] == ["", "", "", "", "", "0"] for row in summary)
    assert not (out / "head_mean.png").exists()  # no ok run: no maps


def _troubled_simulator(root, real: str) -> str:
    """A wrapper around the simulator: while root/full exists, or when it runs
    under a directory named worker0, it says what the simulator says on a
    full device (status 2); while root/refuse exists it refuses the models
    whose clay conductivity is below 1e-4 (status 1, a model error)."""
    path = root / "aqx2d-troubled"
    path.write_text(f"""#!/bin/sh
case "$1" in --version) exec "{real}" "$@" ;; esac
case "$PWD" in */worker0/*) touch "{root}/worker0-was-full.$$" ;; esac
if [ -e "{root}/full" ] || [ -e "{root}/worker0-was-full.$$" ]; then
  echo "aqx2d: unit 9 (heads.out): write failed: No space left on device" >&2
  exit 2
fi
if [ -e "{root}/refuse" ] && awk 'NR==2 {{ exit !($1 < 1e-4) }}' zones.mat; then
  echo "aqx2d: model refused (clay)" >&2
  exit 1
fi
exec "{real}" "$@"
""", encoding="ascii")
    path.chmod(0o755)
    return str(path)


def test_runs_on_a_worker_whose_disk_is_full_go_to_another_worker(case, tmp_path):
    from ensemble_support import external_cluster

    troubled = _troubled_simulator(tmp_path, aqx2d_binary_or_skip())
    with external_cluster(tmp_path, workers=2) as address:
        r = command("ensemble", case["model"], case["params"], case["wells"], "--out", tmp_path / "out", "--n", 8,
                    "--seed", 4, "--times", "1e4", "--scheduler", address, "--exe", troubled, "--no-figures")
    assert r.returncode == 0, r.stderr
    assert "8 realizations: 8 ok" in r.stdout, r.stdout + r.stderr
    assert list(tmp_path.glob("worker0-was-full.*")), "no run went to the worker with the full disk"
    assert [row[1:4] for row in read_table(tmp_path / "out" / "realizations.csv")[1:]] == [["ok", "0", ""]] * 8


def test_lost_runs_are_run_again_by_resume_and_failed_ones_by_retry_failed(case, tmp_path):
    troubled = _troubled_simulator(tmp_path, aqx2d_binary_or_skip())
    realizations = tmp_path / "r.csv"
    realizations.write_text("k_sand,k_clay,river\n2e-3,1e-4,1.0\n2e-3,5e-5,1.0\n3e-3,2e-4,0.99\n1e-3,2e-5,1.01\n",
                            encoding="utf-8")
    out = tmp_path / "out"

    def ensemble(*extra):
        return command("ensemble", case["model"], case["params"], case["wells"], "--out", out, "--realizations",
                       realizations, "--times", "1e4,2e5", "--workers", 2, "--exe", troubled, "--no-figures", *extra)

    def table():
        return [row[:4] for row in read_table(out / "realizations.csv")[1:]]

    (tmp_path / "full").touch()  # the temporary disk of every worker is full
    r = ensemble()
    assert r.returncode in (0, 1), r.stderr  # 1 where a command ends so when no realization ended ok
    rows = table()
    assert [row[1:3] for row in rows] == [["lost", "2"]] * 4, rows
    assert all(re.fullmatch(r"the scratch directory on \S+ is full: aqx2d: unit 9 \(heads.out\): write failed: "
                            r"No space left on device", row[3]) for row in rows), rows

    (tmp_path / "full").unlink()  # the disk was freed; the models with clay below 1e-4 are refused now
    (tmp_path / "refuse").touch()
    r = ensemble("--resume")
    assert r.returncode == 0, r.stderr
    assert "resuming: 0 of 4 realizations already finished; running 4 lost ones again" in r.stderr
    assert table() == [["1", "ok", "0", ""], ["2", "failed", "1", "aqx2d: model refused (clay)"],
                       ["3", "ok", "0", ""], ["4", "failed", "1", "aqx2d: model refused (clay)"]]
    kept = read_table(out / "observations.csv")

    (tmp_path / "refuse").unlink()
    r = ensemble("--resume")  # a failed run is the model's: a plain resume keeps it
    assert r.returncode == 0, r.stderr
    assert "resuming: 4 of 4 realizations already finished" in r.stderr
    assert [row[1] for row in table()] == ["ok", "failed", "ok", "failed"]

    r = ensemble("--resume", "--retry-failed")
    assert r.returncode == 0, r.stderr
    assert "resuming: 2 of 4 realizations already finished; running 2 failed or lost ones again" in r.stderr
    assert table() == [[str(k), "ok", "0", ""] for k in range(1, 5)]
    observed = read_table(out / "observations.csv")
    assert [row for row in observed if row[0] in ("1", "3")] == [row for row in kept if row[0] in ("1", "3")]
    assert len(observed) - 1 == 4 * 5 * 2
def test_a_run_the_scheduler_drops_is_sent_again_and_comes_back(tmp_path):
    """A run whose future ends cancelled (the scheduler dropped it, say with
    a worker it retired) is submitted once more, under a new key, and its
    result is collected like any other."""
    from distributed import Client

    from aqx2d_tools.ensemble.cluster import OK, Batch
    from aqx2d_tools.ensemble.job import EnsembleSettings, prepare_job

    case = write_case(tmp_path / "case")
    slow = misbehaving_simulator(tmp_path, aqx2d_binary_or_skip(), sleep=1.0)
    job = prepare_job(EnsembleSettings(directory=str(case["model"]), parameters=str(case["params"]),
                                       wells=str(case["wells"]), out=str(tmp_path / "out"), n=2, seed=3,
                                       times=[1e4], exe=slow))
    with Client(processes=False, n_workers=1, threads_per_worker=2, dashboard_address=":0") as client:
        batch = Batch(client, job.setup)
        batch.submit([(k, v) for k, v in zip(job.numbers, job.values)])
        first = next(fut for fut, label, _, _ in batch.pending.values() if label == 1)
        client.cancel([first])  # dropped while it runs
        results = {r.label: r for r in batch.results()}
    assert sorted(results) == [1, 2]
    assert all(r.status == OK and len(r.values) == len(job.points) for r in results.values()), results
    assert batch._count == 3  # two runs, one of them sent twice
