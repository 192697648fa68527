"""Unconfined layers and the large capacity through the toolkit, against the
built simulator: a model made unconfined with Model.set_unconfined and
set_bottom, written, run and read back; its extension kept byte for byte; a
specific-yield parameter of the ensemble editor reaching the run; the dry flag
of the observations at a well whose node the run dries; a model beyond the
ordinary limits written with the line capacity large and read back."""

from __future__ import annotations

import subprocess

import numpy as np
import pytest

from aqx2d_tools.ensemble.parameters import parse_parameters
from aqx2d_tools.ensemble.realization import ParameterEditor
from aqx2d_tools.errors import ToolError
from aqx2d_tools.model import Model
from aqx2d_tools.model.data import MAX_NODES
from aqx2d_tools.runs.observations import observe
from aqx2d_tools.runs.runner import run

from conftest import aqx2d_binary_or_skip
from synthetic import rectangle_model

import pandas as pd

WELL_XY = (900.0, 400.0)  # the pumping node of rectangle_model (column 9 of 13, row 5 of 9)


def unconfined_model(sy: float = 0.1, raised_bottom: float = 0.0) -> Model:
    """One sand zone, unconfined over a bottom at 0 (raised to ``raised_bottom``
    within 150 m of the well), layer 20 thick, the river at 10, the well
    drawing 0.05 m3/s, the extension budget log asked for."""
    m = rectangle_model(zones=(("sand", 1e-3, 1e-4),), well_flux=-0.05)
    d = np.hypot(m.mesh.x - WELL_XY[0], m.mesh.y - WELL_XY[1])
    m.set_unconfined("sand", sy)
    m.set_bottom(np.where(d < 150.0, raised_bottom, 0.0))
    m.extension.minimum_thickness = 0.01
    m.extension.budget = True
    m.thickness[:] = 20.0
    return m


def test_an_unconfined_model_runs_and_its_extension_reads_back_byte_for_byte(tmp_path):
    exe = aqx2d_binary_or_skip()
    r = run(unconfined_model(), exe=exe, workdir=tmp_path / "run")
    assert r.status == 0
    assert (tmp_path / "run" / "aqx2d.ext").read_text() == (
        "budget budget.log\nunconfined 1 0.1\nbottom bottom.dat\nmin_thick 0.01\n")
    log = r.extension_budget
    assert log.columns[2:5].tolist() == ["OUTER", "MAX_DH", "DRY_NODES"]
    assert len(log) == len(r.schedule) and (log["OUTER"] >= 1).all() and (log["DRY_NODES"] == 0).all()
    h = r.heads[-1]
    assert h.max() <= 10.0 + 1e-9 and h[61] < 9.0  # drawn down at the well, nowhere above the river
    # read back and written again: the keyword file and the bottom file unchanged
    back = Model.read(tmp_path / "run")
    assert back.extension.unconfined == {1: 0.1} and back.extension.budget
    back.write(tmp_path / "again")
    for name in ("aqx2d.ext", "bottom.dat"):
        assert (tmp_path / "again" / name).read_bytes() == (tmp_path / "run" / name).read_bytes()


def test_a_specific_yield_parameter_changes_the_heads_of_the_run(tmp_path):
    exe = aqx2d_binary_or_skip()
    base = unconfined_model(sy=0.1)
    editor = ParameterEditor.for_model(base, parse_parameters(
        '[[parameter]]\nname = "sy"\nset = "sy"\nzone = "sand"\nvalue = 0.1\n'))
    drawdown = {}
    for sy in (0.1, 0.3):
        edited = editor.edited([sy])
        assert edited.extension.unconfined == {1: sy}
        r = run(edited, exe=exe, workdir=tmp_path / f"sy{sy}")
        assert f"unconfined 1 {sy}" in (tmp_path / f"sy{sy}" / "aqx2d.ext").read_text()
        drawdown[sy] = 10.0 - r.heads[-1][61]
    # more water stored per metre of the water table: less drawdown at the well by the same time
    assert 0.0 < drawdown[0.3] < drawdown[0.1]


def test_the_observations_flag_a_well_whose_node_the_run_dries(tmp_path):
    exe = aqx2d_binary_or_skip()
    m = unconfined_model(raised_bottom=9.0)
    wells = pd.DataFrame({"name": ["at_well", "near_river"], "x": [WELL_XY[0], 100.0], "y": [WELL_XY[1], 400.0]})
    obs, r = observe(m, wells, times=[2.0e5], exe=exe, workdir=tmp_path / "run")
    assert r.extension_budget["DRY_NODES"].iloc[-1] >= 1
    flags = dict(zip(obs["name"], obs["dry"]))
    heads = dict(zip(obs["name"], obs["simulated"]))
    assert heads["at_well"] <= 9.0 and flags["at_well"] == 1.0
    assert heads["near_river"] > 0.0 and flags["near_river"] == 0.0


def test_a_model_beyond_the_ordinary_limits_is_written_with_capacity_large_and_read_back(tmp_path):
    exe = aqx2d_binary_or_skip()
    m = rectangle_model(nx=335, ny=300, zones=(("sand", 1e-3, 1e-4),), tmax=2.0e3, deltat=2.0e3)
    assert m.n == 100500 > MAX_NODES and m.needs_large_capacity() and m.extension is None
    m.write(tmp_path / "big")
    assert (tmp_path / "big" / "aqx2d.ext").read_text() == "capacity large\n"
    assert any("capacity large" in note for note in m.notes) and m.extension is None
    back = Model.read(tmp_path / "big")
    assert back.n == 100500 and back.extension.capacity == "large"
    back.write(tmp_path / "again")
    assert back.notes == []  # the keyword was there: nothing added
    assert (tmp_path / "again" / "aqx2d.ext").read_bytes() == b"capacity large\n"
    r = run(back, exe=exe, workdir=tmp_path / "run")
    assert r.status == 0 and r.heads.shape[1] == 100500
    # the keyword alone raises the simulator's limits, no option needed
    assert subprocess.run([exe], cwd=tmp_path / "big", capture_output=True, timeout=120).returncode == 0
    # without the keyword the simulator and the reader both refuse it, naming the way out
    (tmp_path / "big" / "aqx2d.ext").unlink()
    with pytest.raises(ToolError, match=r'N = 100500 is beyond the simulator\'s capacity \(100000\).*"capacity large"'):
        Model.read(tmp_path / "big")
    p = subprocess.run([exe], cwd=tmp_path / "big", capture_output=True, text=True, timeout=120)
    assert p.returncode == 1
    small = rectangle_model()
    small.write(tmp_path / "small")
    assert not (tmp_path / "small" / "aqx2d.ext").exists() and small.notes == []
