"""The three commands as a user meets them: help, exit status, one-line errors, progress."""

import pytest

from conftest import DATA, run_tool


def _one_clean_error(result, prog, message):
    assert result.returncode == 2, result.stderr
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith(f"{prog}: ") and message in lines[0], lines[0]
    assert "Traceback" not in result.stderr


@pytest.mark.parametrize("command, prog, words", [
    ("vtk", "aqx2d-vtk", ["DIR", "--output", "--progress", ".pvd"]),
    ("mesh", "aqx2d-mesh", ["MESH.msh", "OUTDIR", "--head", "--kx", "--ss", "--tmax", "--dt", "--bc",
                            "--storage-coefficient", "--allow-floating", "specific storage times thickness"]),
    ("plot", "aqx2d-plot", ["DIR", "--every", "--progress", "--drawdown", "--length-unit", "--time-unit",
                            "--observations"]),
    ("obs", "aqx2d-obs", ["DIR", "WELLS.csv", "--measured", "--times", "--out", "--run", "--exe"]),
])
def test_help_describes_the_command(command, prog, words):
    r = run_tool(command, "--help")
    assert r.returncode == 0 and r.stdout.startswith(f"usage: {prog}")
    for w in words:
        assert w in r.stdout


def _no_mesh(d):
    (d / "mesh.grd").unlink()


def _short_heads(d):
    lines = (d / "heads.out").read_text().splitlines(keepends=True)
    (d / "heads.out").write_text("".join(lines[:5] + lines[10:]))  # first block loses five nodes


def _short_element_heads(d):
    (d / "elem_heads.out").write_text("     0  0.0000E+00     NSTEP   TIME\n   1.000000E+00\n")


@pytest.mark.parametrize("command", ["vtk", "plot"])
@pytest.mark.parametrize("damage, message", [
    (lambda d: (d / "aqx2d.fnames").unlink(), "no file list here"),
    (_no_mesh, "mesh file (unit 8)"),
    (_short_heads, "has 4 node lines, the mesh has 9 nodes; the file does not match the mesh"),
    (lambda d: (d / "heads.out").unlink(), "no nodal heads file; run aqx2d"),
])
def test_bad_model_directory_gives_one_line_and_status_2(small_run, tmp_path, command, damage, message):
    damage(small_run)
    r = run_tool(command, small_run, "-o", tmp_path / "out")
    _one_clean_error(r, f"aqx2d-{command}", message)


def test_vtk_refuses_element_heads_of_another_mesh(small_run, tmp_path):
    _short_element_heads(small_run)
    _one_clean_error(run_tool("vtk", small_run, "-o", tmp_path), "aqx2d-vtk", "holds 1 lines of element heads, 2 expected for 7 triangles")


def test_missing_directory(tmp_path):
    _one_clean_error(run_tool("vtk", tmp_path / "nowhere"), "aqx2d-vtk", "no such model directory")
    _one_clean_error(run_tool("plot", tmp_path / "nowhere"), "aqx2d-plot", "no such model directory")


@pytest.mark.parametrize("args, message", [
    (["{tmp}/none.msh", "{tmp}/m"], "no such mesh file"),
    (["{data}/small_run/mesh.grd", "{tmp}/m"], "not a readable gmsh mesh"),
    (["{data}/fan.msh", "{tmp}/m", "--bc", "dirichlet_x=1"], "no such boundary group"),
])
def test_mesh_bad_input(tmp_path, args, message):
    args = [a.format(tmp=tmp_path, data=DATA) for a in args]
    _one_clean_error(run_tool("mesh", *args), "aqx2d-mesh", message)


def test_usage_error_is_status_2():
    r = run_tool("vtk")
    assert r.returncode == 2 and "usage: aqx2d-vtk" in r.stderr and "Traceback" not in r.stderr


def test_progress_only_when_asked_for_off_a_terminal(small_run, tmp_path):
    quiet = run_tool("vtk", small_run, "-o", tmp_path / "a")
    assert quiet.returncode == 0 and quiet.stderr == ""
    loud = run_tool("vtk", small_run, "-o", tmp_path / "b", "--progress")
    assert loud.returncode == 0
    assert loud.stderr.splitlines() == [
        "aqx2d-vtk: time level 1/2 (NSTEP 0, TIME 0.0000E+00)",
        "aqx2d-vtk: time level 2/2 (NSTEP 3, TIME 2.5000E+00)",
    ]
    plot = run_tool("plot", small_run, "-o", tmp_path / "c", "--progress")
    assert plot.returncode == 0, plot.stderr
    assert [ln.split(" (")[0] for ln in plot.stderr.splitlines()] == ["aqx2d-plot: head map 1/2", "aqx2d-plot: head map 2/2"]


def test_mesh_reports_n1_before_and_after(tmp_path):
    r = run_tool("mesh", DATA / "fan.msh", tmp_path / "m")
    assert r.returncode == 0, r.stderr
    assert "N1 = 9 in gmsh order" in r.stdout and "renumbered by reverse Cuthill-McKee" in r.stdout


def test_mesh_refusals_and_warnings_reach_the_user(tmp_path):
    plain = tmp_path / "plain.msh"
    plain.write_text("$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n4\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\n"
                     "$EndNodes\n$Elements\n2\n1 2 2 0 1 1 2 3\n2 2 2 0 1 1 3 4\n$EndElements\n")
    _one_clean_error(run_tool("mesh", plain, tmp_path / "steady", "--steady"), "aqx2d-mesh",
                     "a steady model with no Dirichlet group has no unique solution")
    assert not (tmp_path / "steady").exists()
    r = run_tool("mesh", plain, tmp_path / "transient")
    assert r.returncode == 0, r.stderr
    assert [ln for ln in r.stderr.splitlines() if "warning" in ln] == [
        "aqx2d-mesh: warning: no Dirichlet group: nothing holds the head, so the heads float with the net flux "
        "of the Neumann groups; add a dirichlet_... group to anchor them"]
    assert (tmp_path / "transient" / "run.par").exists()


def test_plot_says_so_when_the_run_left_nothing_to_draw(small_run, tmp_path):
    for name in ("heads.out", "balance.log", "flux.log", "fort.4"):
        (small_run / name).write_text("")
    _one_clean_error(run_tool("plot", small_run, "-o", tmp_path / "p"), "aqx2d-plot", "left nothing to draw")
    _one_clean_error(run_tool("vtk", small_run, "-o", tmp_path / "v"), "aqx2d-vtk", "no time levels")
