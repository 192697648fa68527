"""Shared fixtures: the hand-written run, the command runner, the binary."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

try:
    import aqx2d_tools
except ImportError:  # run from the checkout without PYTHONPATH: use the package beside the tests
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
    import aqx2d_tools

DATA = Path(__file__).parent / "data"
PACKAGE_ROOT = Path(aqx2d_tools.__file__).resolve().parent.parent


@pytest.fixture
def small_run(tmp_path, monkeypatch):
    """A copy of the hand-written run of 9 nodes and 7 triangles."""
    monkeypatch.delenv("FORT4", raising=False)
    target = tmp_path / "small_run"
    shutil.copytree(DATA / "small_run", target)
    return target


def run_tool(command, *args, cwd=None, env_extra=None):
    """Run one of the commands (vtk, mesh, plot) as a process, as a user would."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(PACKAGE_ROOT), env.get("PYTHONPATH")]))
    env["MPLBACKEND"] = "Agg"
    env.pop("FORT4", None)
    env.update(env_extra or {})
    return subprocess.run([sys.executable, "-m", f"aqx2d_tools.commands.{command}", *map(str, args)],
                          capture_output=True, text=True, cwd=cwd, env=env, timeout=600)


def aqx2d_binary_or_skip():
    """Path of the simulator from $AQX2D; skips the calling test when it is not there."""
    path = os.environ.get("AQX2D")
    if not path:
        pytest.skip("AQX2D is not set: point it at the aqx2d binary to run the end-to-end tests")
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        pytest.skip(f"AQX2D={path} is not an executable file")
    return path


def gmsh_or_skip():
    path = shutil.which("gmsh") or ("/usr/bin/gmsh" if os.path.exists("/usr/bin/gmsh") else None)
    if not path:
        pytest.skip("gmsh is not installed")
    return path


@pytest.fixture
def gmsh_binary():
    return gmsh_or_skip()
