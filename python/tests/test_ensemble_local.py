"""aqx2d-ensemble on a local cluster of two worker processes: the tables
against runs made one by one through the library, an interrupted ensemble
and its resume, and the refusals of bad input."""

import os
import signal

import meshio
import numpy as np
import pytest

from aqx2d_tools.ensemble.parameters import latin_hypercube, read_parameters

from conftest import aqx2d_binary_or_skip
from ensemble_support import (NAMES, TIMES_OPTION, command, misbehaving_simulator, read_table, reference_tables, rows_in,
                              start_command, stop, wait_for, write_case)


@pytest.fixture(scope="module")
def case(tmp_path_factory):
    return write_case(tmp_path_factory.mktemp("case"))


@pytest.fixture(scope="module")
def exe():
    return aqx2d_binary_or_skip()


@pytest.fixture(scope="module")
def reference(case, exe):
    """The tables of 12 realizations drawn with seed 5, made one by one."""
    values = latin_hypercube(read_parameters(str(case["params"])), 12, 5)
    return reference_tables(case, NAMES, list(range(1, 13)), values, exe)


def _ensemble(case, out, *extra, timeout=300):
    return command("ensemble", case["model"], case["params"], case["wells"], "--out", out, "--n", 12, "--seed", 5,
                   "--times", TIMES_OPTION, *extra, timeout=timeout)


def test_a_local_cluster_gives_the_tables_of_runs_made_one_by_one(case, exe, reference, tmp_path):
    out = tmp_path / "out"
    r = _ensemble(case, out, "--workers", 2, "--exe", exe)
    assert r.returncode == 0, r.stderr
    assert "12 realizations: 12 ok, 0 unconverged, 0 failed, 0 timeout, 0 lost" in r.stdout
    assert r.stderr == ""  # no progress bar when stderr is not a terminal
    for name, rows in reference.items():
        assert read_table(out / name) == rows, name
    figures = sorted(p.name for p in out.iterdir() if p.suffix in (".png", ".vtu"))
    assert figures == ["fan_w_clay.png", "fan_w_east.png", "fan_w_near_river.png", "fan_w_north.png",
                       "fan_w_well.png", "head_mean.png", "head_statistics.vtu", "head_std.png"]
    # the maps hold the mean and spread of the last level's heads of the twelve runs
    last = np.array([np.load(out / "fields" / f"{k:06d}.npy") for k in range(1, 13)])
    vtu = meshio.read(out / "head_statistics.vtu")
    assert np.allclose(vtu.point_data["head_mean"], last.mean(axis=0), rtol=1e-13, atol=0)
    assert np.allclose(vtu.point_data["head_std"], last.std(axis=0, ddof=1), rtol=1e-9, atol=1e-13)
    # the well at a model node observes that node's head at the last level (time 2e5 is the end)
    well = [row for row in reference["observations.csv"] if row[1] == "w_well" and row[2] == "200000.0"]
    assert len(well) == 12


def test_a_progress_bar_goes_to_stderr_when_it_is_a_terminal(case, exe, tmp_path):
    import pty
    import subprocess
    import sys

    from ensemble_support import tool_env

    main, child = pty.openpty()
    try:
        proc = subprocess.Popen([sys.executable, "-m", "aqx2d_tools.commands.ensemble", str(case["model"]), str(case["params"]),
                                 str(case["wells"]), "--out", str(tmp_path / "out"), "--n", "4", "--seed", "2",
                                 "--times", "1e4", "--workers", "1", "--exe", exe, "--no-figures"],
                                stdout=subprocess.PIPE, stderr=child, env=tool_env(), text=True)
        os.close(child)
        child = None
        shown = b""
        while True:
            try:
                chunk = os.read(main, 4096)
            except OSError:  # the terminal closes with the process
                break
            if not chunk:
                break
            shown += chunk
        out, _ = proc.communicate(timeout=120)
    finally:
        os.close(main)
        if child is not None:
            os.close(child)
    assert proc.returncode == 0
    text = shown.decode("utf-8", "replace")
    assert "aqx2d-ensemble: 100%" in text and "4/4" in text and "failed 0, running 0" in text, text
    assert "4 realizations: 4 ok" in out


def test_flux_sums_are_observed_beside_the_wells(case, exe, tmp_path):
    wells = tmp_path / "wells.csv"
    wells.write_text(case["wells"].read_text() + "neumann_outflow,,\ndirichlet_inflow,,\n", encoding="utf-8")
    with_fluxes = dict(case, wells=wells)
    values = latin_hypercube(read_parameters(str(case["params"])), 3, 9)
    reference = reference_tables(with_fluxes, NAMES, [1, 2, 3], values, exe, times=(2e4, 1.5e5))
    out = tmp_path / "out"
    r = command("ensemble", case["model"], case["params"], wells, "--out", out, "--n", 3, "--seed", 9,
                "--times", "2e4,1.5e5", "--workers", 2, "--exe", exe, "--no-figures")
    assert r.returncode == 0, r.stderr
    for name, rows in reference.items():
        assert read_table(out / name) == rows, name
    assert {row[1] for row in reference["observations.csv"][1:]} >= {"neumann_outflow", "dirichlet_inflow"}


@pytest.mark.parametrize("sig, status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)])
def test_an_interrupted_ensemble_keeps_its_finished_runs_and_resumes_to_the_same_tables(
        case, exe, reference, tmp_path, sig, status):
    # the runs after the first five wait until the signal is sent: the ensemble is still going when it comes
    sent = tmp_path / "signal-sent"
    slow = misbehaving_simulator(tmp_path, exe, sleep=0.3, hold_after=5, until=sent)
    out = tmp_path / "out"
    proc = start_command("ensemble", case["model"], case["params"], case["wells"], "--out", out, "--n", 12,
                         "--seed", 5, "--times", TIMES_OPTION, "--workers", 2, "--exe", slow)
    try:
        wait_for(lambda: rows_in(out / "realizations.csv") >= 3, 120, "three finished realizations", proc)
        os.killpg(proc.pid, sig)  # as a Ctrl-C at the terminal reaches the whole process group
        sent.write_text("", encoding="utf-8")
        _, err = proc.communicate(timeout=60)
    finally:
        stop(proc)
    assert proc.returncode == status, err
    assert "run again with --resume to complete the ensemble" in err
    # the command's own lines only: no worker's traceback, no cluster's noise as it goes down
    assert all(line.startswith("aqx2d-ensemble: ") for line in err.splitlines()), err
    kept = read_table(out / "realizations.csv")
    assert kept[0] == reference["realizations.csv"][0]
    assert 3 <= len(kept) - 1 < 12
    wanted = {row[0]: row for row in reference["realizations.csv"][1:]}
    for row in kept[1:]:  # every row written is whole, and a finished run
        assert row == wanted[row[0]]
    assert not (out / "summary.csv").exists()

    r = _ensemble(case, out, "--workers", 2, "--exe", exe, "--resume")
    assert r.returncode == 0, r.stderr
    assert f"resuming: {len(kept) - 1} of 12 realizations already finished" in r.stderr
    for name, rows in reference.items():
        assert read_table(out / name) == rows, name


BAD_INPUT = [
    ("--n and --realizations", ["--n", "3", "--realizations", "r.csv", "--times", "1"],
     "--realizations reads the realizations; it does not go with --n or --seed"),
    ("no realizations", ["--times", "1"], "give --n N (with --seed S) to draw realizations, or --realizations"),
    ("nothing to observe", ["--n", "3"], "give --times T1,T2,... or --measured M.csv: nothing to observe"),
    ("bad time", ["--n", "3", "--times", "1,x"], "--times: 'x' is not a number"),
    ("time past the end", ["--n", "3", "--times", "1,3e5"], "observation time 300000.0 is beyond the end of the run"),
    ("no workers", ["--n", "3", "--times", "1", "--workers", "0"], "--workers 0: at least one worker"),
    ("workers and a scheduler", ["--n", "3", "--times", "1", "--workers", "2", "--scheduler", "tcp://127.0.0.1:1"],
     "--workers starts a local cluster; it does not go with --scheduler"),
    ("unknown scheme", ["--n", "3", "--times", "1", "--scheduler", "udp://127.0.0.1:1"],
     "--scheduler udp://127.0.0.1:1: expected tcp://HOST:PORT or tls://HOST:PORT"),
    ("tls without files", ["--n", "3", "--times", "1", "--scheduler", "tls://127.0.0.1:1", "--tls-ca-file", "ca.pem"],
     "a tls:// scheduler needs --tls-cert, --tls-key"),
    ("tls files without a scheduler", ["--n", "3", "--times", "1", "--tls-cert", "c.pem"],
     "--tls-ca-file, --tls-cert and --tls-key belong to --scheduler tls://"),
    ("zero timeout", ["--n", "3", "--times", "1", "--run-timeout", "0"], "--run-timeout 0.0: must be positive"),
    ("timeout factor below 1", ["--n", "3", "--times", "1", "--timeout-factor", "0.5"],
     "--timeout-factor 0.5: must be a number above 1"),
    ("--stop with a job", ["--n", "3", "--times", "1", "--stop", "out"],
     "--stop OUT asks a running ensemble to stop; give it alone"),
]


@pytest.mark.parametrize("case_name, args, expected", BAD_INPUT, ids=[c[0] for c in BAD_INPUT])
def test_bad_options_are_refused_with_one_line_and_status_2(case, tmp_path, case_name, args, expected):
    r = command("ensemble", case["model"], case["params"], case["wells"], "--out", tmp_path / "out", *args,
                timeout=120)
    assert r.returncode == 2
    assert expected in r.stderr
    assert not (tmp_path / "out").exists()


def test_bad_files_are_refused_before_any_run(case, tmp_path):
    params = tmp_path / "p.toml"
    params.write_text('[[parameter]]\nname = "k"\nset = "k"\nzone = "gravel"\nvalue = 1e-3\n'
                      'distribution = "lognormal"\nmean = -3.0\nsd = 0.1\n', encoding="utf-8")
    wells = tmp_path / "wells.csv"
    wells.write_text("name,x,y\nfar,5000.0,0.0\n", encoding="utf-8")
    cases = [
        ((case["model"], params, case["wells"]), f'{params}: [[parameter]] 1 ("k"), key "zone": zone \'gravel\': '
                                                 "no zone of that name; the named zones are sand, clay, silt"),
        ((case["model"], case["params"], wells), "well 'far' at (5000.0, 0.0) is outside the mesh"),
        ((tmp_path / "nowhere", case["params"], case["wells"]), "no such model directory"),
    ]
    for args, expected in cases:
        r = command("ensemble", *args, "--out", tmp_path / "out", "--n", 3, "--times", "1", timeout=120)
        assert r.returncode == 2, r.stderr
        assert len(r.stderr.strip().splitlines()) == 1 and expected in r.stderr, r.stderr


def test_an_output_directory_is_not_overwritten_and_resumes_only_the_same_ensemble(case, exe, tmp_path):
    out = tmp_path / "out"
    common = [case["model"], case["params"], case["wells"], "--out", out, "--workers", 1, "--exe", exe,
              "--no-figures"]
    r = command("ensemble", *common, "--n", 2, "--seed", 1, "--times", "1e4")
    assert r.returncode == 0, r.stderr
    before = (out / "realizations.csv").read_text()
    for args, expected in (
            (["--n", 2, "--seed", 1, "--times", "1e4"],
             "already holds an ensemble; give --resume to complete it, or choose another --out"),
            (["--n", 2, "--seed", 2, "--times", "1e4", "--resume"], "the realizations differ (their values or their numbers: another --seed"),
            (["--n", 2, "--seed", 1, "--times", "2e4", "--resume"], "is another one: the wells or the observation times differ. Resume it")):
        r = command("ensemble", *common, *args)
        assert r.returncode == 2 and expected in r.stderr, r.stderr
    assert (out / "realizations.csv").read_text() == before


@pytest.mark.parametrize("change, expected", [
    ({"numbers": [2, 3, 4]}, "the realizations differ (their values or their numbers"),  # renumbered only
    ({"values": np.array([[1.0, 2.0], [3.0, 4.0], [5.0, 6.5]])}, "the realizations differ"),
    ({"files": {1: b"mesh", 2: b"other"}}, "the model's input files differ"),
    ({"points": [("w1", 1.0), ("w2", 2.0)]}, "the wells or the observation times differ"),
    ({"numbers": [1, 2], "values": np.array([[1.0, 2.0], [3.0, 4.0]])},
     "the realizations differ (their values or their numbers: another --seed, --n or --realizations file); "
     "it has 3 realizations, this one 2. Resume it"),
])
def test_a_resume_names_in_words_what_differs_from_the_ensemble_in_out(tmp_path, change, expected):
    from aqx2d_tools.ensemble.job import fingerprint
    from aqx2d_tools.ensemble.tables import EnsembleFiles
    from aqx2d_tools.errors import ToolError

    job = {"files": {1: b"mesh", 2: b"params"}, "params": b"[[parameter]]", "points": [("w1", 1.0)],
           "numbers": [1, 2, 3], "values": np.array([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]])}
    files = EnsembleFiles(str(tmp_path), ["a", "b"], job["points"])
    files.start(fingerprint(job["files"], job["params"], job["points"], job["numbers"], job["values"]))
    files.check_job(fingerprint(job["files"], job["params"], job["points"], job["numbers"], job["values"]))
    other = {**job, **change}
    with pytest.raises(ToolError) as err:
        files.check_job(fingerprint(other["files"], other["params"], other["points"], other["numbers"],
                                    other["values"]))
    assert f"--resume: the ensemble in {tmp_path} is another one: " in str(err.value)
    assert expected in str(err.value), str(err.value)
