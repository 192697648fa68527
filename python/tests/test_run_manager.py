"""The run manager under aqx2d-ensemble with local clusters and separate
worker processes on 127.0.0.1: the relative timeout beside the fixed one, an
overdue run started twice and counted once, the stop file, the client
killed with SIGKILL, the progress table, and a failed run's files sent back
by a worker that shares no directory with the client."""

import os
import signal
import time
from pathlib import Path

import pytest

from aqx2d_tools.ensemble.parameters import latin_hypercube, read_parameters

from conftest import aqx2d_binary_or_skip
from ensemble_support import (NAMES, TIMES_OPTION, command, external_cluster, misbehaving_simulator, read_table,
                              reference_tables, refusing_simulator, rows_in, start_command, stop, wait_for,
                              write_case)


@pytest.fixture(scope="module")
def exe():
    return aqx2d_binary_or_skip()


@pytest.fixture(scope="module")
def case(tmp_path_factory):
    return write_case(tmp_path_factory.mktemp("case"))


# The sleep of the slow and hanging runs: the whole ensemble ends well within
# it when they are given up, however slow a loaded machine or a sanitized
# simulator makes the other runs, and cannot end within it when one runs its
# course.
SLOW = 240


def timed_simulator(root: Path, real: str, marks: Path) -> str:
    """A wrapper around the simulator that sleeps by the clay conductivity on
    line 2 of zones.mat: 7.77e-05 SLOW s; 5.55e-05 SLOW s; 4.44e-05 SLOW s the
    first time only (a mark in `marks` remembers it); else 0.3 s."""
    marks.mkdir(parents=True, exist_ok=True)
    path = root / "aqx2d-timed"
    path.write_text(f"""#!/bin/sh
[ "$1" = "--version" ] && exec "{real}" --version
clay=$(sed -n 2p zones.mat | cut -d' ' -f1)
case "$clay" in
  7.77e-05) sleep {SLOW} ;;
  5.55e-05) sleep {SLOW} ;;
  4.44e-05) if [ ! -e "{marks}/first" ]; then : > "{marks}/first"; sleep {SLOW}; fi ;;
  *) sleep 0.3 ;;
esac
exec "{real}"
""", encoding="ascii")
    path.chmod(0o755)
    return str(path)


def realizations_file(root: Path, clays) -> Path:
    path = root / "r.csv"
    with open(path, "w", encoding="utf-8") as f:
        f.write("realization,k_sand,k_clay,river\n")
        for k, clay in enumerate(clays, start=1):
            f.write(f"{k},0.002,{clay!r},1.0\n")
    return path


def _rows_by_number(out):
    return {row[0]: row for row in read_table(out / "realizations.csv")[1:]}


def test_the_relative_timeout_gives_up_a_slow_run_and_the_fixed_one_holds_the_first(case, exe, tmp_path):
    # one worker: run 1 hangs while no run has ended, so only --run-timeout can end it; run 8 takes
    # about 100 times the median of the others and is given up at 5 times the median
    clays = [7.77e-05] + [1e-4] * 6 + [5.55e-05] + [1e-4]
    wrapper = timed_simulator(tmp_path, exe, tmp_path / "marks")
    out = tmp_path / "out"
    start = time.monotonic()
    r = command("ensemble", case["model"], case["params"], case["wells"], "--out", out, "--realizations",
                realizations_file(tmp_path, clays), "--times", "1e4", "--workers", 1, "--exe", wrapper,
                "--run-timeout", 8, "--timeout-factor", 5, "--no-figures", timeout=SLOW + 120)
    assert r.returncode == 0, r.stderr
    assert time.monotonic() - start < SLOW  # the slow run did not run its course
    rows = _rows_by_number(out)
    assert rows["1"][1:4] == ["timeout", "", "killed after 8 s (--run-timeout)"]
    assert rows["8"][1] == "timeout" and "(--timeout-factor)" in rows["8"][3], rows["8"]
    assert "5 times the median run time" in rows["8"][3]
    assert [rows[str(k)][1] for k in (2, 3, 4, 5, 6, 7, 9)] == ["ok"] * 7
    progress = read_table(out / "progress.csv")
    assert progress[0] == ["elapsed", "done", "failed", "running", "left", "median_seconds", "time_left"]
    assert [row[1] for row in progress[1:]] == [str(k) for k in range(1, 10)]  # a row as each run ends
    assert progress[-1][2] == "2" and progress[-1][4] == "0"


def test_an_overdue_run_started_twice_counts_once(case, exe, tmp_path):
    clays = [1e-4] * 6 + [4.44e-05] + [1e-4]
    wrapper = timed_simulator(tmp_path, exe, tmp_path / "marks")
    out = tmp_path / "out"
    start = time.monotonic()
    r = command("ensemble", case["model"], case["params"], case["wells"], "--out", out, "--realizations",
                realizations_file(tmp_path, clays), "--times", "1e4", "--workers", 2, "--exe", wrapper,
                "--duplicate-overdue", "--no-figures", timeout=SLOW + 120)
    assert r.returncode == 0, r.stderr
    assert time.monotonic() - start < SLOW  # the second start ended first
    assert "run 7 is overdue" in r.stderr and "started a second time" in r.stderr
    table = read_table(out / "realizations.csv")
    assert [row[0] for row in table[1:]] == [str(k) for k in range(1, 9)]  # once each
    assert all(row[1] == "ok" for row in table[1:])
    obs = read_table(out / "observations.csv")
    assert sum(1 for row in obs[1:] if row[0] == "7") == 5  # one set of values for run 7


@pytest.fixture(scope="module")
def reference(case, exe):
    values = latin_hypercube(read_parameters(str(case["params"])), 12, 5)
    return reference_tables(case, NAMES, list(range(1, 13)), values, exe)


def _start_twelve_slowly(case, exe, tmp_path, held_until_stopped=False):
    """The ensemble of the reference tables started into tmp_path/out on a
    simulator that takes half a second longer a run: the output directory,
    the arguments (without --exe) and the process. Held until stopped, the
    runs after the first four wait for the stop file: the ensemble is still
    going when it is asked to stop, however slowly the asking comes."""
    out = tmp_path / "out"
    held = dict(hold_after=4, until=out / "STOP") if held_until_stopped else {}
    slow = misbehaving_simulator(tmp_path, exe, sleep=0.5, **held)
    args = [case["model"], case["params"], case["wells"], "--out", out, "--n", 12, "--seed", 5, "--times",
            TIMES_OPTION, "--workers", 2]
    return out, args, start_command("ensemble", *args, "--exe", slow)


@pytest.mark.parametrize("how", ["file", "command"])
def test_the_stop_file_ends_an_ensemble_with_its_tables_and_resume_completes_it(case, exe, reference,
                                                                               tmp_path, how):
    out, args, proc = _start_twelve_slowly(case, exe, tmp_path, held_until_stopped=True)
    try:
        wait_for(lambda: rows_in(out / "realizations.csv") >= 2, 120, "two finished realizations", proc)
        if how == "file":
            (out / "STOP").write_text("", encoding="utf-8")
        else:
            r = command("ensemble", "--stop", out)
            assert r.returncode == 0 and (out / "STOP").exists(), r.stderr
        asked = time.monotonic()
        _, err = proc.communicate(timeout=60)
        assert time.monotonic() - asked < 10
    finally:
        stop(proc)
    assert proc.returncode == 0, err
    assert "run again with --resume to complete the ensemble" in err
    kept = read_table(out / "realizations.csv")
    assert 2 <= len(kept) - 1 < 12
    wanted = {row[0]: row for row in reference["realizations.csv"][1:]}
    numbers = [row[0] for row in kept[1:]]
    assert numbers == sorted(numbers, key=int)  # written out in order: the tables are complete for these runs
    for row in kept[1:]:
        assert row == wanted[row[0]]
    assert (out / "summary.csv").exists()
    r = command("ensemble", *args, "--exe", exe, "--resume")
    assert r.returncode == 0, r.stderr
    assert f"resuming: {len(kept) - 1} of 12 realizations already finished" in r.stderr
    assert not (out / "STOP").exists()
    for name, rows in reference.items():
        assert read_table(out / name) == rows, name


def test_after_the_client_is_killed_resume_reruns_only_the_unfinished_runs(case, exe, reference, tmp_path):
    out, args, proc = _start_twelve_slowly(case, exe, tmp_path)
    try:
        wait_for(lambda: rows_in(out / "realizations.csv") >= 3, 120, "three finished realizations", proc)
        os.killpg(proc.pid, signal.SIGKILL)  # the client and the local cluster it started, without warning
        proc.wait(timeout=30)
    finally:
        stop(proc)
    finished = rows_in(out / "realizations.csv")
    r = command("ensemble", *args, "--exe", exe, "--resume")
    assert r.returncode == 0, r.stderr
    assert f"resuming: {finished} of 12 realizations already finished" in r.stderr
    progress = read_table(out / "progress.csv")
    assert len(progress) - 1 == 12 - finished  # only the unfinished ones ran
    for name, rows in reference.items():
        assert read_table(out / name) == rows, name


def test_a_failed_run_s_files_come_back_from_a_separate_worker(case, exe, tmp_path):
    refusing = refusing_simulator(tmp_path, exe, line=2, below=5e-5)
    realizations = realizations_file(tmp_path, [1e-4, 2e-5, 1e-4])
    out = tmp_path / "out"
    with external_cluster(tmp_path, workers=1) as address:
        r = command("ensemble", case["model"], case["params"], case["wells"], "--out", out, "--realizations",
                    realizations, "--times", "1e4", "--scheduler", address, "--exe", refusing, "--keep-failed",
                    "--no-figures", env={"TMPDIR": str(tmp_path / "client-tmp")}, timeout=300)
    assert r.returncode == 0, r.stderr
    kept = out / "failed" / "2"
    assert f"realization 2: failed: aqx2d: model refused (conductivity below 5e-05) (kept in {kept})" in r.stderr
    assert {p.name for p in kept.iterdir()} >= {"aqx2d.fnames", "parameters.csv", "run.txt", "zones.mat"}
    assert read_table(kept / "parameters.csv") == [["name", "value"], ["k_sand", "0.002"], ["k_clay", "2e-05"],
                                                   ["river", "1.0"]]
    assert "status: failed" in (kept / "run.txt").read_text(encoding="utf-8")
    assert sorted(p.name for p in (out / "failed").iterdir()) == ["2"]
    worker_dir = tmp_path / "worker0"
    assert not [p for p in worker_dir.rglob("aqx2d-run-*")]
