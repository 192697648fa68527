"""The simulator found the way a modeller expects: $AQX2D and relative
--exe paths on a local cluster, a refusal for a remote one, a simulator that
does not answer --version refused before any run; and lists that start with
a minus read as values."""

import argparse
import os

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
