"""The simulator found the way a modeller expects: $AQX2D and relative
--exe paths on a local cluster, a refusal for a remote one, a simulator that
does not answer --version refused before any run; and lists that start with
a minus read as values."""

import argparse
import os
import shutil

import pytest

from aqx2d_tools.commands.common import cluster_exe, list_values_attached
from aqx2d_tools.commands.obs import build_parser as obs_parser
from aqx2d_tools.ensemble.cluster import find_simulator, worker_check
from aqx2d_tools.errors import ToolError


def args(exe=None, scheduler=None):
    return argparse.Namespace(exe=exe, scheduler=scheduler)


def test_the_workers_simulator_comes_from_exe_then_aqx2d_then_path(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("AQX2D", "/opt/sim/aqx2d")
    assert cluster_exe(args()) == "/opt/sim/aqx2d"  # a local cluster takes $AQX2D
    assert cluster_exe(args("bin/aqx2d")) == os.path.join(str(tmp_path), "bin/aqx2d")
    assert cluster_exe(args("/abs/aqx2d", "tcp://10.0.0.1:8786")) == "/abs/aqx2d"
    assert cluster_exe(args(None, "tcp://10.0.0.1:8786")) is None  # the remote workers' own PATH
    with pytest.raises(ToolError, match="--exe bin/aqx2d: a relative path means nothing on the workers of "
                                        "--scheduler tcp://10.0.0.1:8786; give an absolute path"):
        cluster_exe(args("bin/aqx2d", "tcp://10.0.0.1:8786"))
    sim = tmp_path / "sim"
    sim.write_text("#!/bin/sh\necho sim 1\n")
    sim.chmod(0o755)
    monkeypatch.setenv("AQX2D", str(sim))
    assert find_simulator(None) == str(sim)  # a worker honours $AQX2D too


def test_a_simulator_that_does_not_answer_version_is_refused_by_the_check(tmp_path):
    bad = tmp_path / "not-a-simulator"
    bad.write_text("#!/bin/sh\necho 'setpriv: nonsense' >&2\nexit 5\n")
    bad.chmod(0o755)
    report = worker_check(str(bad))
    assert report["problem"] == f"{bad} --version ended with status 5: setpriv: nonsense"
    good = tmp_path / "sim"
    good.write_text("#!/bin/sh\n[ \"$1\" = --version ] && echo 'aqx2d 1.0.0'\n")
    good.chmod(0o755)
    assert worker_check(str(good))["problem"] is None


@pytest.mark.parametrize("argv, times", [
    (["--times", "-1,10"], "-1,10"),
    (["--times", "-1.5e3"], "-1.5e3"),
    (["--times=-2,3"], "-2,3"),
    (["--times", "4,5"], "4,5"),
])
def test_a_list_that_starts_with_a_minus_is_a_value(argv, times):
    a = obs_parser().parse_args(list_values_attached(["d", "w.csv", *argv], ("--times",)))
    assert a.times == times


def _script(path, body):
    path.write_text("#!/bin/sh\n" + body + "\n", encoding="ascii")
    path.chmod(0o755)
    return path


def test_an_ensemble_on_a_local_cluster_runs_the_simulator_of_aqx2d(tmp_path):
    from conftest import aqx2d_binary_or_skip
    from ensemble_support import command, write_case

    real = aqx2d_binary_or_skip()
    case = write_case(tmp_path / "case")
    marker = tmp_path / "used"
    sim = _script(tmp_path / "sim", f'[ "$1" = --version ] || touch "{marker}"\nexec "{real}" "$@"')
    common = [case["model"], case["params"], case["wells"], "--n", 2, "--seed", 1, "--times", "1e4",
              "--workers", 1, "--no-figures"]
    r = command("ensemble", *common, "--out", tmp_path / "out", env={"AQX2D": str(sim)})
    assert r.returncode == 0, r.stderr
    assert marker.exists()  # no --exe: the workers ran $AQX2D
    broken = _script(tmp_path / "broken", "echo 'not a simulator' >&2\nexit 7")
    r = command("ensemble", *common, "--out", tmp_path / "out2", "--exe", broken)
    assert r.returncode == 2
    assert r.stderr.strip().splitlines()[-1].endswith(
        f"the simulator is not usable: {broken} --version ended with status 7: not a simulator"), r.stderr
    assert "setpriv" not in r.stderr


def test_cmake_install_puts_the_simulator_and_the_commands_together(tmp_path):
    import shutil
    import subprocess

    from conftest import aqx2d_binary_or_skip
    from ensemble_support import write_case

    build = os.path.dirname(aqx2d_binary_or_skip())
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")) or not shutil.which("cmake"):
        pytest.skip("AQX2D is not in a CMake build directory")
    prefix = tmp_path / "prefix"
    done = subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    names = sorted(p.name for p in (prefix / "bin").iterdir())
    # the simulator and every entry point of the package
    with open(os.path.join(os.path.dirname(__file__), "..", "pyproject.toml"), encoding="utf-8") as f:
        entry_points = sorted(line.split()[0] for line in f if line.startswith("aqx2d-"))
    assert names == ["aqx2d"] + entry_points and len(entry_points) >= 6
    case = write_case(tmp_path / "case")
    env = {k: v for k, v in os.environ.items() if k not in ("AQX2D", "PYTHONPATH")}
    env["MPLBACKEND"] = "Agg"
    r = subprocess.run([str(prefix / "bin" / "aqx2d-obs"), str(case["model"]), str(case["wells"]), "--run",
                        "--times", "1e4", "--out", str(tmp_path / "obs.csv")], capture_output=True, text=True,
                       env=env, timeout=300)
    assert r.returncode == 0, r.stderr  # the installed command found the installed simulator
    assert (tmp_path / "obs.csv").read_text().startswith("name,time,simulated\n")


def test_a_simulator_that_cannot_be_started_is_named_without_the_launchers_name(tmp_path):
    from ensemble_support import write_case

    from aqx2d_tools.ensemble.cluster import FAILED, run_task
    from aqx2d_tools.ensemble.job import EnsembleSettings, prepare_job

    case = write_case(tmp_path / "case")
    bad = _script(tmp_path / "badsim", "")
    bad.write_text("#!/nonexistent/interpreter\n", encoding="ascii")  # executable, but it cannot start
    job = prepare_job(EnsembleSettings(directory=str(case["model"]), parameters=str(case["params"]),
                                       wells=str(case["wells"]), out=str(tmp_path / "out"), n=1, seed=1,
                                       times=[1e4], exe=str(bad)))
    job.setup.scratch_root = str(tmp_path / "scratch")
    rec = run_task(job.setup, 1, job.values[0])
    assert rec.status == FAILED
    assert "setpriv" not in rec.message
    assert "setpriv" not in rec.message
    if shutil.which("setpriv"):  # the launcher that ties a run to its worker reports it
        assert rec.message == f"the simulator {bad} could not be started: No such file or directory"
    else:
        assert str(bad) in rec.message


def test_every_command_with_a_list_reads_a_leading_minus_as_a_value():
    from aqx2d_tools.commands.ensemble import settings_from_args as ensemble_settings
    from aqx2d_tools.commands.mesh import parse_settings as mesh_settings
    from aqx2d_tools.commands.obs import settings as obs_settings

    assert ensemble_settings(["d", "p.toml", "w.csv", "--out", "o", "--n", "2", "--times", "-1,10"]).times == [-1.0,
                                                                                                              10.0]
    assert obs_settings(["d", "w.csv", "--times", "-1,10"]).times == [-1.0, 10.0]
    assert mesh_settings(["m.msh", "out", "--output-times", "-1,10"]).output_times == (-1.0, 10.0)
