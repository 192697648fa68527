"""From a gmsh .geo through aqx2d-mesh, the simulator, aqx2d-vtk and aqx2d-plot."""

import filecmp
import subprocess
import xml.etree.ElementTree as ET

import meshio
import numpy as np
import pytest

from aqx2d_tools.formats.results import read_balance_log, read_listing_balance
from conftest import DATA, aqx2d_binary_or_skip, gmsh_or_skip, run_tool

RIVER_HEAD, WELL_FLUX = 10.0, -2.0e-3


def _gmsh(gmsh, tmp_path, fmt):
    out = tmp_path / f"model_{fmt}.msh"
    r = subprocess.run([gmsh, "-2", str(DATA / "two_zones.geo"), "-o", str(out), "-format", fmt],
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0 and out.exists(), r.stdout + r.stderr
    return out


def _mesh_tool(msh, outdir):
    r = run_tool("mesh", msh, outdir, "--head", RIVER_HEAD, "--bc", f"dirichlet_river={RIVER_HEAD}",
                 "--bc", f"neumann_well={WELL_FLUX}", "--zone", "clay=2e-5,1e-5", "--thickness", "5")
    assert r.returncode == 0, r.stderr
    return r


def _blocks(path, header_word):
    """Result blocks read the plain way: header line, then rows of 15-column numbers."""
    blocks = []
    for line in path.read_text().splitlines():
        if line.rstrip().endswith(header_word):
            blocks.append((line, []))
        else:
            blocks[-1][1].extend(float(line[k:k + 15]) for k in range(0, len(line), 15))
    return blocks


def test_msh2_and_msh4_give_the_same_model(gmsh_binary, tmp_path):
    a, b = tmp_path / "a", tmp_path / "b"
    _mesh_tool(_gmsh(gmsh_binary, tmp_path, "msh2"), a)
    _mesh_tool(_gmsh(gmsh_binary, tmp_path, "msh41"), b)
    names = sorted(p.name for p in a.iterdir())
    match, mismatch, errors = filecmp.cmpfiles(a, b, names, shallow=False)
    assert mismatch == [] and errors == [] and len(match) == 9  # the file list, seven inputs, the names file


@pytest.fixture(scope="module")
def finished_run(tmp_path_factory):
    """The example run once for all the checks below."""
    binary = aqx2d_binary_or_skip()
    gmsh = gmsh_or_skip()
    tmp = tmp_path_factory.mktemp("pipeline")
    model = tmp / "model"
    mesh_out = _mesh_tool(_gmsh(gmsh, tmp, "msh41"), model)
    sim = subprocess.run([binary, str(model)], capture_output=True, text=True, timeout=600)
    assert sim.returncode == 0, sim.stderr
    vtk = run_tool("vtk", model)
    assert vtk.returncode == 0, vtk.stderr
    plot = run_tool("plot", model, "--drawdown")
    assert plot.returncode == 0, plot.stderr
    return model, mesh_out.stdout


def _levels(model):
    root = ET.parse(model / "vtk" / "aqx2d.pvd").getroot()
    return [(float(d.get("timestep")), model / "vtk" / d.get("file")) for d in root.iter("DataSet")]


def test_vtu_values_are_those_of_the_result_files(finished_run):
    model, _ = finished_run
    heads = _blocks(model / "heads.out", "TIME")
    eheads = _blocks(model / "elem_heads.out", "TIME")
    nvel = _blocks(model / "nodal_vel.out", "TIME")
    evel = _blocks(model / "elem_vel.out", "TIME")
    levels = _levels(model)
    # the final block repeats the last output only when an output time fell on the last step
    distinct = [k for k in range(len(heads)) if k == 0 or heads[k][0] != heads[k - 1][0]]
    assert len(levels) == len(distinct) >= 3
    for (time, vtu), k in zip(levels, distinct):
        assert time == float(evel[k][0][0:15])  # the time to seven digits
        assert time == pytest.approx(float(heads[k][0][6:18]), rel=5e-5)
        m = meshio.read(vtu)
        rows = np.array(heads[k][1]).reshape(-1, 3)
        assert np.array_equal(m.points[:, :2], rows[:, :2].astype(m.points.dtype)) or np.allclose(
            m.points[:, :2], rows[:, :2], rtol=1e-6)
        assert np.array_equal(m.point_data["head"], rows[:, 2])
        assert np.array_equal(m.cell_data["element_head"][0], np.array(eheads[k][1]))
        assert np.array_equal(m.point_data["darcy_flux"][:, :2], np.array(nvel[k][1]).reshape(-1, 2))
        nt = len(m.cells[0].data)
        ev = np.array(evel[k][1])
        assert np.array_equal(m.cell_data["element_darcy_flux"][0][:, 0], ev[:nt])
        assert np.array_equal(m.cell_data["element_darcy_flux"][0][:, 1], ev[nt:])
    times = [t for t, _ in levels]
    assert times[0] == 0.0 and all(a < b for a, b in zip(times, times[1:]))


def test_final_level_shows_the_river_the_well_and_the_zones(finished_run):
    model, _ = finished_run
    m = meshio.read(_levels(model)[-1][1])
    x, y = m.points[:, 0], m.points[:, 1]
    h = m.point_data["head"]
    river = np.isclose(x, 0.0)
    assert river.sum() >= 5
    assert np.allclose(h[river], RIVER_HEAD, rtol=1e-6)              # prescribed head kept
    well = int(np.argmin((x - 150.0) ** 2 + (y - 50.0) ** 2))
    assert np.hypot(x[well] - 150.0, y[well] - 50.0) < 1e-9
    assert h[well] == h.min() < RIVER_HEAD - 1e-3                     # pumping draws the head down
    assert h.max() <= RIVER_HEAD * (1 + 1e-6)
    tri = m.cells[0].data
    cx = x[tri].mean(axis=1)
    zone = m.cell_data["zone"][0]
    assert np.all(zone[cx < 100.0] == 1) and np.all(zone[cx > 100.0] == 2)   # sand, then clay
    assert np.all(m.cell_data["thickness"][0] == 5.0)
    # element heads are the mean of their nodes; water moves from the river to the well
    hscale = np.abs(h).max()
    assert np.allclose(m.cell_data["element_head"][0], h[tri].mean(axis=1), rtol=2e-6, atol=1e-6 * hscale)
    ev = m.cell_data["element_darcy_flux"][0]
    assert ev[cx < 100.0, 0].mean() > 0.0
    # a nodal velocity is the plain mean over the triangles at the node
    sums = np.zeros((len(x), 2))
    counts = np.zeros(len(x))
    for e, corners in enumerate(tri):
        sums[corners] += ev[e, :2]
        counts[corners] += 1
    scale = np.abs(ev[:, :2]).max()
    assert np.allclose(m.point_data["darcy_flux"][:, :2], sums / counts[:, None], rtol=1e-5, atol=1e-6 * scale)


def test_figures_exist_and_show_something(finished_run):
    import matplotlib.image as mpimg

    model, _ = finished_run
    plots = model / "plots"
    heads = sorted(plots.glob("head_*.png"))
    drawdowns = sorted(plots.glob("drawdown_*.png"))
    assert len(heads) == len(_levels(model)) == len(drawdowns) + 1
    for path in heads + drawdowns + [plots / "balance.png", plots / "fluxes.png", plots / "steps.png"]:
        img = mpimg.imread(path)
        assert img.shape[0] >= 300 and img.shape[1] >= 400, path
        rgb = (img[..., :3] * 255).astype(np.uint32).reshape(-1, 3)
        colours = np.unique(rgb[:, 0] << 16 | rgb[:, 1] << 8 | rgb[:, 2])
        assert len(colours) > (50 if path.name.startswith("head_") else 5), path


def test_listing_balance_lines_agree_with_the_balance_log(finished_run):
    model, _ = finished_run
    listing = read_listing_balance(str(model / "listing.out"))
    log = read_balance_log(str(model / "balance.log"))
    assert listing["nstep"].tolist() == log["nstep"].tolist() and len(log["nstep"]) >= 10
    assert np.allclose(listing["time"], log["time"], rtol=1e-12)          # both E12.4
    assert np.allclose(listing["abs_error"], log["abs_error"], rtol=6e-5)  # E12.5 against E12.4
    # the error is the boundary volumes in and out less the storage change, to the listing's six digits
    scale = np.max(np.abs([listing["inflow_volume"], listing["outflow_volume"], listing["storage_change"]]), axis=0)
    rebuilt = listing["inflow_volume"] + listing["outflow_volume"] - listing["storage_change"]
    assert np.all(np.abs(rebuilt - listing["abs_error"]) <= 2e-5 * scale)
    assert np.all(listing["outflow_volume"] <= 0) and np.all(listing["inflow_volume"] >= 0)


def test_mesh_tool_reported_the_row_lengths(finished_run):
    _, report = finished_run
    assert "N1 = " in report and "reverse Cuthill-McKee" in report
