"""Faults injected at scale: 100 realizations on 4 workers, of which 10
crash, 5 hang past --run-timeout and 5 leave a NaN in their heads, two workers
killed with SIGKILL and the client interrupted once and resumed. The tables
list every realization with the status its fault gives it, and equal those
of the same ensemble run straight through (the benchmark
bench/fault_bench.py runs the full 200)."""

import pytest

from conftest import aqx2d_binary_or_skip
from fault_injection import expected_status, faulted_run, scenario, straight_run, tables


@pytest.fixture(scope="module")
def exe():
    return aqx2d_binary_or_skip()


def test_faults_at_scale_leave_exactly_the_tables_of_a_straight_run(exe, tmp_path):
    s = scenario(tmp_path, exe, n=100)
    assert sorted(s["fault"].values()).count("crash") == 10 and len(s["fault"]) == 20

    straight_run(s, tmp_path / "straight", workers=4, exe=s["faulty"])
    reference = tables(tmp_path / "straight")
    want = expected_status(s)
    got = {int(row[0]): tuple(row[1:4]) for row in reference["realizations.csv"][1:]}
    assert got == want

    run = faulted_run(s, tmp_path, tmp_path / "faulted", workers=4)
    assert run["interrupted_status"] == 130, run["interrupted_err"]
    assert all(line.startswith("aqx2d-ensemble: ") for line in run["interrupted_err"].splitlines()), \
        run["interrupted_err"]
    assert 40 <= run["kept"] < 100
    assert f"resuming: {run['kept']} of 100 realizations already finished" in run["resume_err"]
    assert tables(tmp_path / "faulted") == reference
    assert run["hanging"] == []  # every hanging run was killed at its limit
