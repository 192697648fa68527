"""The extension input aqx2d.ext through the toolkit: its keyword lines, the
head-dependent and recharge files, Model's round trip, edits and check, and
the extension budget log; with the simulator, the exchanges against exact
solutions, aqx2d-mesh's river, drain, leakage and recharge, the observation
names of the budget and the parameter kinds that edit the extension."""

import math
import os
import subprocess

import numpy as np
import pytest

from aqx2d_tools.commands.mesh import parse_settings
from aqx2d_tools.ensemble.parameters import parse_parameters
from aqx2d_tools.ensemble.realization import ParameterEditor, input_files
from aqx2d_tools.errors import ToolError
from aqx2d_tools.formats.extension import read_budget_log
from aqx2d_tools.gmsh_model import make_model
from aqx2d_tools.model import Model
from aqx2d_tools.observations import extract, read_wells
from aqx2d_tools.runs.runner import run
from aqx2d_tools.units import EXTENSION, HEAD_DEPENDENT, RECHARGE

from conftest import aqx2d_binary_or_skip
from modeldirs import grid_mesh, params, square_model, write_dir


def _square(tmp_path, ext=None, extra=None, **kw):
    files = square_model(**kw)
    if ext is not None:
        files["aqx2d.ext"] = ext
    files.update(extra or {})
    return write_dir(tmp_path / "m", files)


HD = "3 7        NHD MAXOUT\n2 2 5 0.5 8.0\n4 1 5 0.25 0.0\n3 3 9 1.0 0.0\n0.0\n9.0 9.5 5.0\n2.0\n9.0 9.5 6.0\n"


def test_keyword_lines_take_case_quotes_commas_and_notes(tmp_path):
    d = _square(tmp_path, "\n  BOUNDARIES  'river bed.hd', the rivers\nRecharge rain.dat\nbudget out/ext.log\n"
                          "periods YES\nunconfined 1 0.15\nbottom -2.5\nmin_thick 0.01\n",
                extra={"river bed.hd": HD, "rain.dat": "0.0\n0.001\n"})
    m = Model.read(d)
    ext = m.extension
    assert ext.names[HEAD_DEPENDENT] == "river bed.hd" and ext.names[RECHARGE] == "rain.dat"
    assert ext.budget and ext.periods is True and ext.unconfined == {1: 0.15} and ext.bottom == -2.5
    hd = ext.boundaries
    assert hd.maxout == 7 and hd.nodes.tolist() == [2, 4, 3] and hd.kinds.tolist() == [2, 1, 3]
    assert hd.groups.tolist() == [5, 5, 9] and hd.conductance.tolist() == [0.5, 0.25, 1.0]
    assert hd.times.tolist() == [0.0, 2.0] and hd.values.tolist() == [[9.0, 9.5, 5.0], [9.0, 9.5, 6.0]]
    assert ext.recharge.values.tolist() == [[0.001]]


def test_the_round_trip_is_byte_identical_and_keeps_the_names(tmp_path):
    d = _square(tmp_path, "recharge rain.dat\nboundaries 'river bed.hd'\nbudget ext.log\nperiods no\n",
                extra={"river bed.hd": HD, "rain.dat": "0.0\n0.001\n1.0\n0.002\n"})
    m = Model.read(d)
    m.zone_names = {1: "sand"}
    m.extension.group_names = {5: "reach", 9: "spring"}
    m.write(tmp_path / "a")
    back = Model.read(tmp_path / "a")
    back.write(tmp_path / "b")
    names = sorted(os.listdir(tmp_path / "a"))
    assert names == sorted(os.listdir(tmp_path / "b"))
    assert {"aqx2d.ext", "river bed.hd", "rain.dat", "aqx2d.names.json"} <= set(names)
    for name in names:
        assert (tmp_path / "a" / name).read_bytes() == (tmp_path / "b" / name).read_bytes(), name
    # the keyword order of the file read is kept
    assert (tmp_path / "a" / "aqx2d.ext").read_text().splitlines() == [
        "recharge rain.dat", "boundaries 'river bed.hd'", "budget ext.log", "periods no"]
    e, f = m.extension, back.extension
    for name in ("nodes", "kinds", "groups", "conductance", "bottom", "times", "values"):
        assert np.array_equal(getattr(e.boundaries, name), getattr(f.boundaries, name)), name
    assert np.array_equal(e.recharge.values, f.recharge.values) and f.group_names == {5: "reach", 9: "spring"}


def test_a_model_without_extension_writes_none_and_removes_a_stale_one(tmp_path):
    d = _square(tmp_path)
    m = Model.read(d)
    assert m.extension is None
    out = tmp_path / "out"
    out.mkdir()
    (out / "aqx2d.ext").write_text("recharge old.dat\n")
    m.write(out)
    assert not (out / "aqx2d.ext").exists()


@pytest.mark.parametrize("ext, message", [
    ("recharge r.dat\nrechage r.dat\n", 'line 2: unknown keyword, found "rechage"'),
    ("budget a.log\n\nBUDGET b.log\n", "line 3: keyword budget given twice (first on line 1)"),
    ("boundaries\n", "line 1: keyword boundaries without its value"),
    ("periods maybe\n", "periods takes yes or no"),
    ("bottom 1.0\n", "line 1: bottom without unconfined"),
    ("unconfined 1 0.1 2\n", "unconfined takes pairs ZONE SY"),
])
def test_bad_keyword_lines_are_refused_with_the_line(tmp_path, ext, message):
    d = _square(tmp_path, ext, extra={"r.dat": "0.0\n0.0\n"})
    with pytest.raises(ToolError, match="extension input file \\(unit 2\\)") as err:
        Model.read(d)
    assert message.replace('"', "'") in str(err.value).replace('"', "'")


@pytest.mark.parametrize("hd, message", [
    ("1 5\n2 x 1 0.5 8.0\n0.0\n9.0\n", "line 2"),
    ("2 5\n2 2 1 0.5 8.0\n", "the file ends while reading NODE, KIND, GROUP, C, BOTTOM of entry 2"),
    ("1 5\n2 2 1 0.5 8.0\n0.0\nnine\n", "line 4"),
])
def test_faults_of_the_head_dependent_file_name_unit_14_and_the_line(tmp_path, hd, message):
    d = _square(tmp_path, "boundaries b.hd\n", extra={"b.hd": hd})
    with pytest.raises(ToolError, match="head-dependent boundaries file \\(unit 14\\)") as err:
        Model.read(d)
    assert message in str(err.value)


@pytest.mark.parametrize("hd, irad, message", [
    ("1 5\n5 2 1 0.5 8.0\n0.0\n9.0\n", 0, "entry 1 has node 5, outside 1..N = 4"),
    ("1 5\n2 4 1 0.5 8.0\n0.0\n9.0\n", 0, "entry 1 has kind 4, not 1, 2 or 3"),
    ("2 5\n2 1 1 0.5 8.0\n3 1 100000 0.5 8.0\n0.0\n9.0 9.0\n", 0, "entry 2 has group 100000, outside 1..99999"),
    ("1 5\n2 1 1 -0.5 8.0\n0.0\n9.0\n", 0, "entry 1 has conductance -0.5"),
    ("1 0\n2 1 1 0.5 8.0\n0.0\n9.0\n", 0, "MAXOUT = 0"),
    ("0 5\n0.0\n\n", 1, "a recharge file with IRAD = 1"),
])
def test_the_check_refuses_what_the_simulator_refuses(tmp_path, hd, irad, message):
    files = square_model()
    files["params.dat"] = files["params.dat"].replace("1.0 1 0", f"1.0 1 {irad}")
    files.update({"aqx2d.ext": "boundaries b.hd\nrecharge r.dat\n", "b.hd": hd, "r.dat": "0.0\n0.001\n"})
    m = Model.read(write_dir(tmp_path / "m", files))
    with pytest.raises(ToolError, match="the model cannot run") as err:
        m.check()
    assert message in str(err.value)


def test_edits_change_the_group_or_zone_they_name_and_refuse_bad_values(tmp_path):
    d = _square(tmp_path, "boundaries b.hd\n", extra={"b.hd": HD})
    m = Model.read(d)
    m.extension.group_names = {5: "reach"}
    m.scale_conductance(2.0, "reach")
    assert m.extension.boundaries.conductance.tolist() == [1.0, 0.5, 1.0]
    m.scale_conductance(3.0, 9)
    assert m.extension.boundaries.conductance.tolist() == [1.0, 0.5, 3.0]
    m.set_recharge(0.002)
    assert m.extension.recharge.values.tolist() == [[0.002]]
    g = m.add_head_dependent("ghb", [1, 2], [0.1, 0.2], 4.0, name="far")
    assert g == 10 and m.extension.boundaries.values[:, -2:].tolist() == [[4.0, 4.0], [4.0, 4.0]]
    for edit, message in [
        (lambda: m.scale_conductance(-1.0, 5), "must be zero or more"),
        (lambda: m.scale_conductance(2.0, "nowhere"), "no group of that name"),
        (lambda: m.scale_conductance(2.0, 6), "no entry of the model is in it"),
        (lambda: m.set_recharge(math.nan), "not a finite number"),
        (lambda: m.set_recharge(0.1, 2), "outside 1..NZONE = 1"),
        (lambda: m.add_head_dependent("lake", [1], 1.0, 1.0), "expected one of ghb, river, drain"),
        (lambda: m.add_head_dependent("river", [7], 1.0, 1.0), "outside 1..N = 4"),
        (lambda: m.add_head_dependent("drain", [1], -1.0, 1.0), "zero or more"),
    ]:
        with pytest.raises(ToolError, match=message):
            edit()


def test_the_budget_log_reads_by_its_fixed_columns(tmp_path):
    # a negative value with a three-digit exponent fills its 16 columns
    path = tmp_path / "b.log"
    header = f"{'TIME':>16}{'NSTEP':>8}{'RIV_IN':>16}{'G1_OUT':>16}"
    row = f"{'1.00000000E+00':>16}{'3':>8}{'-1.23456789E-100':>16}{'2.50000000E-01':>16}"
    path.write_text(header + "\n" + row + "\n")
    log = read_budget_log(str(path))
    assert list(log) == ["TIME", "NSTEP", "RIV_IN", "G1_OUT"]
    assert log["NSTEP"].tolist() == [3] and log["RIV_IN"].tolist() == [-1.23456789e-100]
    assert log["G1_OUT"].tolist() == [0.25]


def test_parameter_kinds_conductance_and_recharge_edit_only_their_file(tmp_path):
    d = _square(tmp_path, "boundaries b.hd\nrecharge r.dat\nbudget e.log\n",
                extra={"b.hd": HD, "r.dat": "0.0\n0.001\n"})
    m = Model.read(d)
    m.extension.group_names = {5: "reach"}
    ps = parse_parameters('[[parameter]]\nname = "c"\nset = "conductance"\ngroup = "reach"\nvalue = 1.0\n'
                          '[[parameter]]\nname = "r"\nset = "recharge"\nvalue = 0.001\n')
    editor = ParameterEditor.for_model(m, ps)
    assert editor.units == [HEAD_DEPENDENT, RECHARGE]
    edited = editor.edited([4.0, 0.003])
    assert edited.extension.boundaries.conductance.tolist() == [2.0, 1.0, 1.0]
    assert m.extension.boundaries.conductance.tolist() == [0.5, 0.25, 1.0]  # the base is left alone
    files = editor.files_of(edited)
    assert files[RECHARGE] == b"0.0\n0.003\n"
    assert b"2 2 5 2.0 8.0" in files[HEAD_DEPENDENT]
    assert input_files(m)[EXTENSION] == b"boundaries boundaries.hd\nrecharge recharge.dat\nbudget budget.log\n"
    for text, message in [
        ('set = "conductance"\nvalue = 1.0', 'key "group": missing'),
        ('set = "conductance"\ngroup = 0\nvalue = 1.0', "expected a group name or number"),
        ('set = "conductance"\ngroup = 5\nvalue = -1.0', "must not be negative"),
        ('set = "recharge"\nzone = 0\nvalue = 1.0', "expected a zone number"),
    ]:
        with pytest.raises(ToolError, match=message):
            parse_parameters(f'[[parameter]]\nname = "p"\n{text}\n')
    with pytest.raises(ToolError, match="no group of that name"):
        ParameterEditor.for_model(m, parse_parameters('[[parameter]]\nname = "p"\nset = "conductance"\n'
                                                      'group = "lake"\nvalue = 1.0\n'))


# ---------------------------------------------------------------------------
# With the simulator


@pytest.fixture(scope="module")
def exe():
    return aqx2d_binary_or_skip()


def _strip(nx, length, width=1.0, left=10.0, right=None, tmax=1.0):
    """A strip of nx x 2 nodes from x = 0 to length, the head held at its left
    end (and at its right end when given), steady state, one zone of T = 1."""
    tris, coords = grid_mesh(nx, 2, dx=length / (nx - 1), dy=width)
    n1 = 4  # a grid of two rows: at most three neighbours with a larger number
    mesh = (f"1 {n1}\n{len(coords)} {len(tris)}\n" + "".join(" ".join(map(str, t)) + "\n" for t in tris)
            + "".join(f"{x!r} {y!r}\n" for x, y in coords))
    held = [1, nx + 1] + ([nx, 2 * nx] if right is not None else [])
    values = [left, left] + ([right, right] if right is not None else [])
    return {
        "params.dat": params(deltat=1e10, dtmax=1e10, tmax=1e10),
        "mesh.dat": mesh,
        "dirichlet.dat": f"{len(held)}\n{' '.join(map(str, held))}\n0.0\n{' '.join(map(repr, values))}\n",
        "neumann.dat": "0\n\n0.0\n\n",
        "zones.dat": "1.0 1.0 0.0\n",
        "heads.dat": "0 0\n10.0\n",
        "thickness.dat": "0 0\n1.0\n",
    }


def test_a_river_at_the_end_of_a_strip_gives_the_linear_profile_and_its_exchange(tmp_path, exe):
    # h(0) = h0 held, river of conductance C (both nodes together) at x = L:
    # C (s - hL) = T W (hL - h0) / L, so hL = (C s + T W h0 / L) / (C + T W / L)
    nx, length, h0, s, c = 11, 100.0, 10.0, 12.0, 0.5
    m = Model.read(write_dir(tmp_path / "m", _strip(nx, length, left=h0)))
    m.add_head_dependent("river", [nx, 2 * nx], c / 2, s, bottom=0.0, name="reach")
    m.extension.budget = True
    r = run(m, exe=exe, workdir=tmp_path / "run")
    tw_l = 1.0 * 1.0 / length
    hl = (c * s + tw_l * h0) / (c + tw_l)
    x = m.mesh.x
    assert np.allclose(r.heads[-1], h0 + (hl - h0) * x / length, rtol=0, atol=6e-6)  # heads print 5 decimals
    b = r.extension_budget
    assert b["RIV_IN"].tolist() == pytest.approx([c * (s - hl)], rel=1e-8)
    assert b["RIV_OUT"].tolist() == [0.0] and b["G1_IN"].tolist() == b["RIV_IN"].tolist()
    wells = read_wells_from(tmp_path, [])
    obs = extract(r, wells, _req(["river_inflow", "river_inflow:reach", "river_inflow:1", "river_outflow"]))
    assert obs["simulated"].tolist() == pytest.approx([c * (s - hl)] * 3 + [0.0], rel=1e-8)
    with pytest.raises(ToolError, match="group 1 holds entries of another kind than drain"):
        extract(r, wells, _req(["drain_outflow:reach"]))


def read_wells_from(tmp_path, rows):
    path = tmp_path / "wells.csv"
    path.write_text("name,x,y\n" + "".join(f"{n},{x!r},{y!r}\n" for n, x, y in rows))
    return read_wells(path)


def _req(names):
    import pandas as pd
    return pd.DataFrame({"name": names, "time": [1.0] * len(names)})


def test_recharge_between_two_fixed_heads_gives_the_parabolic_mound(tmp_path, exe):
    # h(x) = h0 + R x (L - x) / (2 T), exact at the nodes of the regular strip
    nx, length, h0, rate = 21, 200.0, 10.0, 1e-3
    m = Model.read(write_dir(tmp_path / "m", _strip(nx, length, width=5.0, left=h0, right=h0)))
    m.set_recharge(rate)
    m.extension.budget = True
    r = run(m, exe=exe, workdir=tmp_path / "run")
    x = m.mesh.x
    assert np.allclose(r.heads[-1], h0 + rate * x * (length - x) / 2.0, rtol=0, atol=6e-6)
    obs = extract(r, read_wells_from(tmp_path, []), _req(["recharge"]))
    assert obs["simulated"].tolist() == pytest.approx([rate * length * 5.0], rel=1e-8)


def test_aqx2d_mesh_shares_a_curve_s_conductance_by_length_and_the_leakage_by_area(tmp_path, exe):
    geo = tmp_path / "strip.geo"
    geo.write_text(
        "L = 100; W = 20;\nPoint(1) = {0, 0, 0, 7}; Point(2) = {L, 0, 0, 7}; Point(3) = {L, W, 0, 3};\n"
        "Point(4) = {0, W, 0, 7};\nLine(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 1};\n"
        "Curve Loop(1) = {1, 2, 3, 4}; Plane Surface(1) = {1};\nPhysical Surface(\"aquifer\") = {1};\n"
        "Physical Curve(\"dirichlet_left\") = {4};\nPhysical Curve(\"river\") = {2};\n"
        "Physical Curve(\"north\") = {3};\n")
    msh = tmp_path / "strip.msh"
    subprocess.run(["gmsh", "-2", "-format", "msh2", str(geo), "-o", str(msh)], check=True, capture_output=True,
                   timeout=60)
    out = tmp_path / "model"
    r = make_model(parse_settings([str(msh), str(out), "--steady", "--head", "10", "--kx", "1",
                                   "--river", "river=12,0.5,11", "--drain", "north=9,0.1",
                                   "--leakage", "aquifer=1e-4,11", "--recharge", "0.002",
                                   "--recharge", "aquifer=0.001"]))
    assert not any("'river'" in n and "ignored" in n for n in r.notes)
    m = Model.read(out)
    ext = m.extension
    hd = ext.boundaries
    assert ext.group_names == {1: "river", 2: "north", 3: "leakage_aquifer"} and ext.budget
    river = hd.groups == 1
    assert np.all(hd.kinds[river] == 2) and np.all(hd.bottom[river] == 11.0)
    assert hd.conductance[river].sum() == pytest.approx(0.5 * 20.0, rel=1e-12)
    assert np.all(m.mesh.x[hd.nodes[river] - 1] == pytest.approx(100.0))
    # each node's share is half of the segments it ends: the ends of the curve hold half a segment
    y = m.mesh.y[hd.nodes[river] - 1]
    order = np.argsort(y)
    gaps = np.diff(y[order])
    expected = np.concatenate([[0.0], gaps]) / 2 + np.concatenate([gaps, [0.0]]) / 2
    assert hd.conductance[river][order] == pytest.approx(0.5 * expected, rel=1e-8)
    assert hd.conductance[hd.groups == 2].sum() == pytest.approx(0.1 * 100.0, rel=1e-12)
    assert hd.conductance[hd.groups == 3].sum() == pytest.approx(1e-4 * 100.0 * 20.0, rel=1e-12)
    assert ext.recharge.values.tolist() == [[0.001]]  # the zone's own rate over the rate of every zone
    # the run closes its balance with the new terms (storage 0 in steady state), to the 7 digits of the
    # listing's Dirichlet sums
    run_result = run(out, exe=exe, workdir=tmp_path / "run")
    b = run_result.extension_budget
    f = run_result.fluxes
    total = (b["RECH_IN"] + b["RECH_OUT"] + b["GHB_IN"] + b["GHB_OUT"] + b["RIV_IN"] + b["RIV_OUT"] + b["DRN_OUT"]
             + f["dirichlet_inflow"] + f["dirichlet_outflow"])
    assert abs(float(total.iloc[0])) < 1e-7 * float(b["RECH_IN"].iloc[0] + b["RIV_IN"].iloc[0])
    for args, message in [
        (["--river", "nowhere=1,1,0"], "--river nowhere: no physical curve of that name"),
        (["--drain", "north=9"], "expected NAME=ELEVATION,CONDUCTANCE_PER_LENGTH"),
        (["--leakage", "clay=1,1"], "--leakage clay: no such zone"),
        (["--ghb", "north=9,-1"], "the conductance per length must be zero or more"),
    ]:
        with pytest.raises(ToolError, match=message):
            make_model(parse_settings([str(msh), str(tmp_path / "bad"), "--steady", *args]))
    # stress periods: the keyword periods, and nothing else of the extension
    make_model(parse_settings([str(msh), str(tmp_path / "periods"), "--stress-periods"]))
    assert (tmp_path / "periods" / "aqx2d.ext").read_text() == "periods yes\n"


def test_the_vtu_series_and_the_figures_show_the_head_dependent_nodes_and_terms(tmp_path, exe):
    import meshio
    from aqx2d_tools.figures import PlotSettings, Units, balance_figure, map_figures, read_logs
    from aqx2d_tools.runs.output import read_run_output
    from aqx2d_tools.vtu_series import VtkSettings, convert

    nx, length = 11, 100.0
    files = _strip(nx, length, left=10.0)
    files["params.dat"] = params(deltat=10.0, dtmax=10.0, tmax=30.0, iprt=1, times=(10.0,))
    files["zones.dat"] = "1.0 1.0 0.01\n"
    m = Model.read(write_dir(tmp_path / "m", files))
    m.add_head_dependent("river", [nx], 0.5, 12.0, bottom=11.0, name="reach")
    m.add_head_dependent("drain", [nx // 2 + 1], 1.0, 9.0, name="spring")
    m.add_head_dependent("ghb", [2 * nx, 1], 0.25, 8.0, name="far")  # node 1 is a Dirichlet node too
    m.set_recharge(1e-3)
    m.extension.budget = True
    r = run(m, exe=exe, workdir=tmp_path / "run")
    vtk = convert(VtkSettings(directory=str(tmp_path / "run")))
    last = meshio.read(vtk.files[-1])
    kinds = last.point_data["boundary_type"]
    assert kinds[nx - 1] == 8 and kinds[nx // 2] == 16 and kinds[2 * nx - 1] == 4 and kinds[0] == 1 + 4
    assert kinds[1] == 0
    q = last.point_data["exchange_flux"]
    h = r.heads[-1]
    # by hand from the level's heads: the river's head below its bottom caps the loss, the drain above
    # its elevation or not
    assert h[nx - 1] < 11.0 and q[nx - 1] == pytest.approx(0.5 * (12.0 - 11.0), rel=1e-12)
    assert q[nx // 2] == pytest.approx(1.0 * (9.0 - h[nx // 2]) if h[nx // 2] > 9.0 else 0.0, abs=1e-15)
    assert q[2 * nx - 1] == pytest.approx(0.25 * (8.0 - h[2 * nx - 1]), rel=1e-12) and q[0] == 0.0
    # the budget log's rates agree with the exchanges of the printed heads (5 decimals)
    b = r.extension_budget
    assert b["RIV_IN"].iloc[-1] + b["RIV_OUT"].iloc[-1] == pytest.approx(q[nx - 1], abs=1e-5)
    assert b["GHB_IN"].iloc[-1] + b["GHB_OUT"].iloc[-1] == pytest.approx(q[2 * nx - 1], abs=1e-5)
    # the balance figure gains a panel of the terms, the maps mark the nodes by kind
    logs = read_logs(str(tmp_path / "run"))
    fig = balance_figure(logs.balance, logs.listing, Units(), logs.budget)
    labels = [line.get_label() for line in fig.axes[-1].get_lines()]
    assert {"recharge in", "river in", "general head out"} <= set(labels)
    run_output = read_run_output(str(tmp_path / "run"))
    name, fig = next(map_figures(PlotSettings(directory=str(tmp_path / "run")), run_output, Units(), []))
    legend = [t.get_text() for t in fig.axes[0].get_legend().get_texts()]
    assert {"river nodes", "drain nodes", "general-head nodes"} <= set(legend)


@pytest.mark.parametrize("counts, large", [
    ({"N": (100000, 100000), "NT": (10, 700000)}, False),          # at the limit: the ordinary capacity
    ({"N": (100001, 100000), "NT": (10, 700000)}, True),
    ({"N": (4000000, 100000), "N x N1": (60000000, 3000000)}, True),
    ({"N": (4000001, 100000)}, False),                             # past the large limits too: refused anyway
    ({"N": (200000, 100000), "NZONE": (341, 340)}, False),          # the zones keep their limit
])
def test_the_large_capacity_is_needed_only_between_the_two_limits(counts, large):
    from aqx2d_tools.model.model import large_capacity_needed
    assert large_capacity_needed(counts) is large


def test_a_model_past_the_ordinary_limits_runs_with_the_large_capacity(tmp_path):
    # a strip of 2 x 50001 nodes: N = 100002, one past the ordinary limit
    nx = 50001
    tris, coords = grid_mesh(nx, 2)
    m = Model.read(write_dir(tmp_path / "small", _strip(3, 2.0)))
    from aqx2d_tools.model import Mesh
    m.mesh = Mesh(nzone=1, n1=4, x=np.array([c[0] for c in coords]), y=np.array([c[1] for c in coords]),
                  triangles=np.array([t[:3] for t in tris], dtype=np.int64), zones=np.ones(len(tris), dtype=np.int64))
    m.set_initial_heads(10.0)
    m.set_thickness(1.0)
    assert m.needs_large_capacity()
    m.check()  # within the large limits
    fake = tmp_path / "fake-aqx2d"
    fake.write_text(f"#!/bin/sh\necho \"$@\" > {tmp_path / 'args'}\nexit 2\n")
    fake.chmod(0o755)
    for source in (m, m.write(tmp_path / "big")):  # a Model, and a directory read only for its counts
        with pytest.raises(ToolError):
            run(source, exe=str(fake))
        assert (tmp_path / "args").read_text().split() == ["--capacity", "large"]
    m.mesh.nzone = 341
    with pytest.raises(ToolError, match="NZONE = 341 is beyond the capacity \\(340\\)"):
        m.check()


def test_stress_periods_cut_the_steps_at_the_extension_s_record_times(tmp_path, exe):
    # steps of 1.0 from 0; the recharge's record at 1.7 and the river's at 2.5 end steps there, the growth
    # (DTMAGM 1) goes on at 1.0: 1, 1.7, 2.5, 3.5, 4.5, then clipped to TMAX = 5
    m = Model.read(_square(tmp_path, deltat=1.0, dtmax=1.0, tmax=5.0))
    m.add_head_dependent("river", [2], 0.5, 9.0, bottom=0.0)
    hd = m.extension.boundaries
    hd.times, hd.values = np.array([0.0, 2.5]), np.array([[9.0], [9.5]])
    m.set_recharge(0.001)
    m.extension.recharge.times = np.array([0.0, 1.7])
    m.extension.recharge.values = np.array([[0.001], [0.002]])
    m.extension.budget = True
    assert m.schedule().time.tolist() == [1.0, 2.0, 3.0, 4.0, 5.0]  # without periods
    m.set_stress_periods(True)
    assert m.schedule().time.tolist() == [1.0, 1.7, 2.5, 3.5, 4.5, 5.0]
    r = run(m, exe=exe, workdir=tmp_path / "run")
    assert r.step_log["time"].tolist() == pytest.approx([1.0, 1.7, 2.5, 3.5, 4.5, 5.0], rel=1e-4)
    b = r.extension_budget
    assert b["time"].tolist() == [1.0, 1.7, 2.5, 3.5, 4.5, 5.0]
    # the rate at the end of a step is the series' value there times the square's area 4:
    # 0.001 + (t / 1.7) * 0.001 up to 1.7, then 0.002
    expected = [4.0 * (0.001 + 0.001 * min(t, 1.7) / 1.7) for t in (1.0, 1.7, 2.5, 3.5, 4.5, 5.0)]
    assert b["RECH_IN"].tolist() == pytest.approx(expected, rel=1e-8)


def test_unconfined_zones_from_aqx2d_mesh_a_bottom_from_points_and_the_sy_parameter(tmp_path):
    geo = tmp_path / "strip.geo"
    geo.write_text("Point(1) = {0, 0, 0, 9}; Point(2) = {100, 0, 0, 9}; Point(3) = {100, 20, 0, 9};\n"
                   "Point(4) = {0, 20, 0, 9};\nLine(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 1};\n"
                   "Curve Loop(1) = {1, 2, 3, 4}; Plane Surface(1) = {1};\nPhysical Surface(\"aquifer\") = {1};\n"
                   "Physical Curve(\"dirichlet_left\") = {4};\n")
    msh = tmp_path / "strip.msh"
    subprocess.run(["gmsh", "-2", "-format", "msh2", str(geo), "-o", str(msh)], check=True, capture_output=True,
                   timeout=60)
    # the bottom rises 0.05 per metre eastward: linear between the four corner points, exact at every node
    points = tmp_path / "bottom.csv"
    points.write_text("x,y,bottom\n0,0,0.0\n100,0,5.0\n100,20,5.0\n0,20,0.0\n")
    out = tmp_path / "model"
    make_model(parse_settings([str(msh), str(out), "--head", "10", "--unconfined", "aquifer=0.15",
                               "--bottom", str(points), "--minimum-thickness", "0.05"]))
    m = Model.read(out)
    ext = m.extension
    assert ext.unconfined == {1: 0.15} and ext.minimum_thickness == 0.05
    assert np.allclose(ext.bottom, 0.05 * m.mesh.x, rtol=0, atol=1e-12)
    assert (out / "aqx2d.ext").read_text() == "unconfined 1 0.15\nbottom bottom.dat\nmin_thick 0.05\n"
    make_model(parse_settings([str(msh), str(tmp_path / "flat"), "--unconfined", "aquifer=0.2", "--bottom", "-3"]))
    assert (tmp_path / "flat" / "aqx2d.ext").read_text() == "unconfined 1 0.2\nbottom -3.0\nmin_thick 0.01\n"
    for args, message in [
        (["--unconfined", "aquifer=0.1"], "--unconfined needs --bottom"),
        (["--bottom", "1.0"], "give --unconfined ZONE=SY too"),
        (["--unconfined", "clay=0.1", "--bottom", "0"], "--unconfined clay: no such zone"),
        (["--unconfined", "aquifer=0", "--bottom", "0"], "specific yield = 0.0: must be positive"),
    ]:
        with pytest.raises(ToolError, match=message):
            make_model(parse_settings([str(msh), str(tmp_path / "bad"), *args]))
    # set = "sy": the keyword line changes, nothing else
    editor = ParameterEditor.for_model(m, parse_parameters('[[parameter]]\nname = "sy"\nset = "sy"\n'
                                                           'zone = "aquifer"\nvalue = 0.1\n'))
    assert editor.units == [EXTENSION]
    edited = editor.edited([0.25])
    assert editor.files_of(edited) == {EXTENSION: b"unconfined 1 0.25\nbottom bottom.dat\nmin_thick 0.05\n"}
    assert m.extension.unconfined == {1: 0.15}
    confined = Model.read(write_dir(tmp_path / "c", square_model()))
    with pytest.raises(ToolError, match="the model has no unconfined zones"):
        ParameterEditor.for_model(confined, parse_parameters('[[parameter]]\nname = "sy"\nset = "sy"\nzone = 1\n'
                                                             'value = 0.1\n'))


def test_the_saturated_thickness_map_clips_at_the_bottom_and_the_top_and_marks_the_dry_nodes(tmp_path):
    from aqx2d_tools.figures import saturated_thickness
    files = square_model()
    files["thickness.dat"] = "0 0\n3.0\n"
    m = Model.read(write_dir(tmp_path / "m", files))
    m.set_unconfined(1, 0.2)
    m.set_bottom([0.0, 1.0, 2.0, 5.0])
    # node 1: 2 above its bottom; node 2: 4 above, capped at T = 3; node 3: at its bottom (dry); node 4 below
    b = saturated_thickness(m, np.array([2.0, 5.0, 2.0, 4.0]))
    assert b.tolist() == [2.0, 3.0, 0.0, 0.0]
    m.mesh.zones = np.array([1, 2])  # the second triangle (1 3 4) confined: node 4 is in no unconfined one
    m.mesh.nzone = 2
    b = saturated_thickness(m, np.array([2.0, 5.0, 2.0, 4.0]))
    assert b[:3].tolist() == [2.0, 3.0, 0.0] and math.isnan(b[3])
