"""aqx2d-ensemble on a cluster started here as separate dask-scheduler and
dask-worker processes on 127.0.0.1: the same tables as runs made one by
one, a worker killed in the middle, and a TLS cluster that only holders of
its certificates can use."""

import os
import shutil
import signal

import pytest

from aqx2d_tools.ensemble.parameters import latin_hypercube, read_parameters

from conftest import aqx2d_binary_or_skip
from ensemble_support import (NAMES, TIMES_OPTION, client_for, command, external_cluster, make_certificates,
                              misbehaving_simulator, read_table, reference_tables, rows_in, start_command, stop,
                              wait_for, write_case)

N = 10


@pytest.fixture(scope="module")
def case(tmp_path_factory):
    return write_case(tmp_path_factory.mktemp("case"))


@pytest.fixture(scope="module")
def exe():
    return aqx2d_binary_or_skip()


@pytest.fixture(scope="module")
def reference(case, exe):
    values = latin_hypercube(read_parameters(str(case["params"])), N, 8)
    return reference_tables(case, NAMES, list(range(1, N + 1)), values, exe)


def _args(case, out):
    return [case["model"], case["params"], case["wells"], "--out", out, "--n", N, "--seed", 8,
            "--times", TIMES_OPTION, "--no-figures"]


def test_a_cluster_of_separate_processes_gives_the_tables_of_runs_made_one_by_one(case, exe, reference, tmp_path):
    with external_cluster(tmp_path, workers=2) as address:
        r = command("ensemble", *_args(case, tmp_path / "out"), "--scheduler", address, "--exe", exe)
        assert r.returncode == 0, r.stderr
        with client_for(address) as c:  # the workers are still there, and left nothing in their scratch space
            spaces = c.run(lambda dask_worker: sorted(os.listdir(dask_worker.local_directory)))
    for name, rows in reference.items():
        assert read_table(tmp_path / "out" / name) == rows, name
    assert len(spaces) == 2
    for listing in spaces.values():
        assert not [f for f in listing if f.startswith("aqx2d-run-")]


def test_a_worker_killed_in_the_middle_of_an_ensemble_loses_no_realization(case, exe, reference, tmp_path):
    slow = misbehaving_simulator(tmp_path, exe, sleep=0.5)
    out = tmp_path / "out"
    with external_cluster(tmp_path, workers=2) as address:
        proc = start_command("ensemble", *_args(case, out), "--scheduler", address, "--exe", slow)
        try:
            wait_for(lambda: rows_in(out / "realizations.csv") >= 2, 120, "two finished realizations", proc)
            with client_for(address) as c:
                pids = c.run(os.getpid)
            victim = sorted(pids.values())[0]
            os.kill(victim, signal.SIGKILL)  # a worker process of the cluster this test started
            _, err = proc.communicate(timeout=240)
        finally:
            stop(proc)
    assert proc.returncode == 0, err
    assert rows_in(out / "realizations.csv") == N
    for name, rows in reference.items():
        assert read_table(out / name) == rows, name


def test_a_tls_cluster_serves_holders_of_its_certificates_only(case, exe, reference, tmp_path):
    if shutil.which("openssl") is None:
        pytest.skip("openssl is not installed")
    certs = make_certificates(tmp_path / "certs", "cluster")
    strangers = make_certificates(tmp_path / "other", "strangers")
    with external_cluster(tmp_path, workers=2, tls=certs) as address:
        assert address.startswith("tls://")
        tls = ["--tls-ca-file", certs["ca"], "--tls-cert", certs["cert"], "--tls-key", certs["key"]]
        r = command("ensemble", *_args(case, tmp_path / "out"), "--scheduler", address, *tls, "--exe", exe)
        assert r.returncode == 0, r.stderr
        for name, rows in reference.items():
            assert read_table(tmp_path / "out" / name) == rows, name

        other = ["--tls-ca-file", strangers["ca"], "--tls-cert", strangers["cert"], "--tls-key", strangers["key"]]
        refused = [
            ("certificates of another authority", [address, *other]),
            ("plain tcp to the tls port", [address.replace("tls://", "tcp://")]),
        ]
        for what, scheduler_args in refused:
            r = command("ensemble", *_args(case, tmp_path / f"out-{what[:5]}"), "--scheduler", *scheduler_args,
                        "--exe", exe, timeout=180)
            assert r.returncode == 2, (what, r.stderr)
            assert "cannot connect" in r.stderr, (what, r.stderr)
            assert not (tmp_path / f"out-{what[:5]}" / "realizations.csv").exists()
