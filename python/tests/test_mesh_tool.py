"""aqx2d-mesh: gmsh groups to zones and node lists, dropped nodes, numbering,
the names file, and the drawings and values it refuses."""

import json

import numpy as np
import pytest

from aqx2d_tools.errors import ToolError
from aqx2d_tools.formats.freeformat import FreeFormatReader
from aqx2d_tools.gmsh_model import make_model, n1_of, row_lengths
from aqx2d_tools.commands.mesh import parse_settings
from aqx2d_tools.formats.model_input import read_mesh
from conftest import DATA

CENTER = (0.0, 0.0)
RIM = [(1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (-1, -1), (0, -1), (1, -1)]


def _fan_triangles():
    """The eight triangles of tests/data/fan.msh by corner coordinates, with their zone."""
    tris = {}
    for k in range(8):
        corners = frozenset([CENTER, tuple(map(float, RIM[k])), tuple(map(float, RIM[(k + 1) % 8]))])
        tris[corners] = 1 if k < 4 else 2  # "outer" has tag 1, "inner" tag 2
    return tris


def _brute_n1(triangles):
    """Longest row: 1 + neighbours with a larger number, counted with sets."""
    larger = {}
    for tri in triangles:
        for a in tri:
            for b in tri:
                if b > a:
                    larger.setdefault(a, set()).add(b)
    nodes = {a for t in triangles for a in t}
    return max(1 + len(larger.get(a, ())) for a in nodes)


def _make(tmp_path, *options, mesh=DATA / "fan.msh", result=False):
    out = tmp_path / "model"
    r = make_model(parse_settings([str(mesh), str(out), *options]))
    return (out, r) if result else (out, r.skeleton, r.params)


def _series(path, count_name):
    r = FreeFormatReader(path, "boundary file")
    (count,) = r.read_ints(1, count_name)
    nodes = r.read_ints(count) if count else []
    (time,) = r.read_reals(1)
    values = r.read_reals(count) if count else []
    return nodes, time, values


@pytest.mark.parametrize("triangles, n, expected", [
    ([(0, 1, 2)], 3, [3, 2, 1]),
    ([(2, 1, 0), (2, 3, 1)], 4, [3, 3, 2, 1]),                 # orientation and order do not matter
    ([(0, k, k % 8 + 1) for k in range(1, 9)], 9, [9, 3, 2, 2, 2, 2, 2, 2, 1]),  # a fan around node 0
])
def test_row_lengths_count_the_diagonal_and_the_larger_neighbours(triangles, n, expected):
    assert row_lengths(np.array(triangles), n).tolist() == expected
    assert n1_of(np.array(triangles), n) == max(expected)


def test_gmsh_groups_become_zones_in_tag_order_and_node_lists(tmp_path):
    out, sk, _ = _make(tmp_path, "--bc", "dirichlet_rim=3.5", "--bc", "neumann_center=-0.25")
    m = read_mesh(out / "mesh.grd")
    assert (m.n, m.nt, m.nzone) == (9, 8, 2)  # the isolated node 10 and the repeated triangle are gone
    assert sk.zone_names == ["outer", "inner"] and sk.dropped_nodes == 1
    xy = [(float(a), float(b)) for a, b in zip(m.x, m.y)]
    got = {frozenset(xy[k - 1] for k in tri): int(z) for tri, z in zip(m.triangles.tolist(), m.zones)}
    assert got == _fan_triangles()

    nodes, time, values = _series(out / "dirichlet.bc", "NP")
    assert {xy[k - 1] for k in nodes} == {(1.0, 0.0), (1.0, 1.0), (0.0, 1.0)} and len(nodes) == 3
    assert time == 0.0 and values == [3.5] * 3
    nodes, time, values = _series(out / "neumann.bc", "NQ")
    assert [xy[k - 1] for k in nodes] == [CENTER] and values == [-0.25]
    assert any("'boundary_other'" in t and "ignored" in t for t in sk.notes)


def test_renumbering_shortens_the_rows_and_the_file_carries_the_true_n1(tmp_path):
    out, sk, _ = _make(tmp_path)
    m = read_mesh(out / "mesh.grd")
    true_n1 = _brute_n1(m.triangles.tolist())
    assert sk.n1_before == 9 and sk.renumbered
    assert m.n1 == true_n1 == sk.n1_after < 9


def test_no_renumber_keeps_the_gmsh_order_without_the_dropped_node(tmp_path):
    out, sk, _ = _make(tmp_path, "--no-renumber")
    m = read_mesh(out / "mesh.grd")
    assert not sk.renumbered and m.n1 == 9 == _brute_n1(m.triangles.tolist())
    assert list(zip(m.x.tolist(), m.y.tolist())) == [CENTER] + [tuple(map(float, p)) for p in RIM]


def _reads(path):
    """The seven reads of the run parameters: the first five, IPRT, the times, NR."""
    import copy

    r = FreeFormatReader(path, "run parameters")
    first = [r.read_ints(1), r.read("rii"), r.read("ir"), r.read_reals(3), r.read_reals(2)]
    iprt, nprt = copy.copy(r).read_ints(2)  # NPRT tells how long the sixth read is
    times = r.read("ii" + "r" * nprt)[2:]
    return first, iprt, times, r.read_ints(1)


def test_run_parameters_default_to_the_diffusion_time_of_the_mesh(tmp_path):
    out, _, params = _make(tmp_path, "--kx", "2e-4", "--ss", "1e-4", "--zone", "inner=1e-9")
    reads, iprt, times, nr = _reads(out / "run.par")
    tmax = 1e-4 * 2.0 ** 2 / 2e-4  # SS * L^2 / KX of the defaults with the extent L = 2; zone values do not enter
    assert reads[0] == [0] and reads[1] == [1.0, 1, 0]
    assert reads[3] == pytest.approx([tmax / 1000, tmax / 20, tmax], rel=1e-12)
    assert reads[4] == [0.0, 1.2]
    assert iprt == 4 and times == pytest.approx([0.01 * tmax, 0.05 * tmax, 0.2 * tmax, 0.5 * tmax])
    assert nr == [0]


def test_default_end_time_uses_the_transmissivity_and_radial_sets_irad(tmp_path):
    _, _, params = _make(tmp_path, "--kx", "2e-4", "--ss", "1e-4", "--thickness", "4")
    assert params.tmax == pytest.approx(1e-4 * 2.0 ** 2 / (2e-4 * 4))  # S L^2 / (KX b)
    (tmp_path / "plain.msh").write_text(PLAIN)  # a section at x >= 0
    out, _, _ = _make(tmp_path, "--radial", "--force", mesh=tmp_path / "plain.msh")
    assert _reads(out / "run.par")[0][1] == [1.0, 1, 1]


def test_steady_option_and_explicit_times(tmp_path):
    out, _, _ = _make(tmp_path, "--steady", "--tmax", "10", "--output-times", "1,2.5")
    reads, _, times, _ = _reads(out / "run.par")
    assert reads[3][0] >= 1e10 and times == [1.0, 2.5]


def test_zone_properties_by_name_and_uniform_head_and_thickness(tmp_path):
    out, _, _ = _make(tmp_path, "--zone", "inner=1e-3,2e-3,5e-5", "--kx", "1e-4", "--storage-coefficient", "1e-5",
                      "--head", "7.25", "--thickness", "12")
    r = FreeFormatReader(out / "zones.mat", "zones")
    assert r.read_reals(3) == [1e-4, 1e-4, 1e-5]     # zone 1, outer: the defaults
    assert r.read_reals(3) == [1e-3, 2e-3, 5e-5]     # zone 2, inner
    assert FreeFormatReader(out / "heads.ini").read_ints(2) == [0, 0]
    h = FreeFormatReader(out / "heads.ini")
    h.read_ints(2)
    assert h.read_reals(1) == [7.25]
    t = FreeFormatReader(out / "thickness.dat")
    t.read_ints(2)
    assert t.read_reals(1) == [12.0]
    lines = (out / "aqx2d.fnames").read_text().splitlines()
    assert lines[0] == "     0" and len(lines) == 18 and all(len(n) <= 30 for n in lines)


@pytest.mark.parametrize("options, message", [
    (["--bc", "dirichlet_lake=1"], "no such boundary group; the groups are dirichlet_rim, neumann_center"),
    (["--bc", "dirichlet_rim"], "expected NAME=VALUE"),
    (["--bc", "dirichlet_rim=abc"], "'abc' is not a number"),
    (["--zone", "sand=1"], "no such zone; the zones are outer, inner"),
    (["--zone", "inner=1,2,3,4"], "expected NAME=KX"),
    (["--tmax", "-1"], "must be positive"),
    (["--head", "nan"], "not a finite number"),
])
def test_bad_options_are_refused(tmp_path, options, message):
    with pytest.raises(ToolError, match=message):
        _make(tmp_path, *options)


def test_existing_model_is_kept_unless_forced(tmp_path):
    _make(tmp_path)
    with pytest.raises(ToolError, match="already holds a model"):
        _make(tmp_path)
    _make(tmp_path, "--force")


MSH_HEAD = "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n"


@pytest.mark.parametrize("text, message", [
    (MSH_HEAD + "$Nodes\n2\n1 0 0 0\n2 1 0 0\n$EndNodes\n$Elements\n1\n1 1 2 0 1 1 2\n$EndElements\n",
     "no triangles"),
    (MSH_HEAD + "$Nodes\n3\n1 0 0 0\n2 1 0 0\n3 2 0 0\n$EndNodes\n$Elements\n1\n1 2 2 0 1 1 2 3\n$EndElements\n",
     "triangle 1 of the mesh has zero area"),
    ("this is not a mesh\n", "not a readable gmsh mesh"),
])
def test_unusable_meshes_are_refused(tmp_path, text, message):
    (tmp_path / "bad.msh").write_text(text)
    with pytest.raises(ToolError, match=message):
        _make(tmp_path, mesh=tmp_path / "bad.msh")


def test_mesh_without_physical_groups_is_one_zone(tmp_path):
    (tmp_path / "plain.msh").write_text(
        MSH_HEAD + "$Nodes\n4\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\n$EndNodes\n"
        "$Elements\n2\n1 2 2 0 1 1 2 3\n2 2 2 0 1 1 3 4\n$EndElements\n")
    out, sk, _ = _make(tmp_path, mesh=tmp_path / "plain.msh")
    m = read_mesh(out / "mesh.grd")
    assert m.nzone == 1 and m.zones.tolist() == [1, 1] and sk.dirichlet == [] and sk.neumann == []
    assert _series(out / "dirichlet.bc", "NP") == ([], 0.0, [])


def test_small_triangles_in_a_large_domain_are_not_taken_for_flat_ones(tmp_path):
    # Legs of 0.25 at 50 km: the simulator's area (two sums of products) is exact
    # there; at 0.001 its sums cancel to exactly 0.0 and the simulator would stop.
    (tmp_path / "wide.msh").write_text(
        MSH_HEAD + "$Nodes\n6\n1 0 0 0\n2 100000 0 0\n3 0 100000 0\n4 50000 50000.25 0\n"
        "5 50000.25 50000 0\n6 50000.25 50000.25 0\n$EndNodes\n"
        "$Elements\n2\n1 2 2 0 1 1 2 3\n2 2 2 0 1 4 5 6\n$EndElements\n")
    out, _, _ = _make(tmp_path, mesh=tmp_path / "wide.msh")
    assert read_mesh(out / "mesh.grd").nt == 2


def test_names_file_records_the_zones_and_the_groups_by_model_numbers(tmp_path):
    out, sk, _ = _make(tmp_path)
    doc = json.loads((out / "aqx2d.names.json").read_text(encoding="utf-8"))
    assert doc["format"] == "aqx2d-names 1"
    assert doc["zones"] == [{"number": 1, "name": "outer"}, {"number": 2, "name": "inner"}]
    m = read_mesh(out / "mesh.grd")
    xy = [(float(a), float(b)) for a, b in zip(m.x, m.y)]   # the renumbered model's coordinates
    groups = {g["name"]: g for g in doc["groups"]}
    assert set(groups) == {"dirichlet_rim", "neumann_center"}
    assert groups["dirichlet_rim"]["kind"] == "dirichlet"
    assert {xy[k - 1] for k in groups["dirichlet_rim"]["nodes"]} == {(1.0, 0.0), (1.0, 1.0), (0.0, 1.0)}
    assert groups["neumann_center"]["kind"] == "neumann"
    assert [xy[k - 1] for k in groups["neumann_center"]["nodes"]] == [CENTER]
    assert sorted(groups["dirichlet_rim"]["nodes"]) == sorted(_series(out / "dirichlet.bc", "NP")[0])
    # a model without names written over it leaves no names of the earlier one behind
    (tmp_path / "plain.msh").write_text(PLAIN)
    _make(tmp_path, "--force", mesh=tmp_path / "plain.msh")
    assert not (out / "aqx2d.names.json").exists()


FAN_ELEMENTS = "\n".join(DATA.joinpath("fan.msh").read_text().split("$Elements\n")[1].split("\n")[1:-2])
SQUARE_NODES = "$Nodes\n5\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\n5 0.25 0.1 0\n$EndNodes\n"
SQUARE_TRIANGLES = "2 2 2 1 3 1 2 3\n3 2 2 1 3 1 3 4\n"  # surface entity 3, physical "sand"


def _fan_with(extra_elements):
    body = DATA.joinpath("fan.msh").read_text().split("$Elements\n")[0]
    lines = [ln for ln in FAN_ELEMENTS.split("\n")] + extra_elements
    return body + f"$Elements\n{len(lines)}\n" + "\n".join(lines) + "\n$EndElements\n"


def _square(elements, names='1\n2 1 "sand"\n'):
    count = len(elements.strip().split("\n"))
    return (MSH_HEAD + "$PhysicalNames\n" + names + "$EndPhysicalNames\n" + SQUARE_NODES
            + f"$Elements\n{count}\n" + elements + "$EndElements\n")


@pytest.mark.parametrize("text, words", [
    # quadrilaterals, alone or beside triangles: say how to make gmsh mesh triangles only
    (_square("1 3 2 1 3 1 2 3 4\n"), ["quadrilateral surface cells (1 quad)", "Recombine Surface",
                                      "Mesh.RecombineAll = 1"]),
    (_square(SQUARE_TRIANGLES + "1 3 2 1 3 1 2 3 4\n"), ["quadrilateral", "triangles only"]),
    (_square("1 4 2 1 3 1 2 3 5\n"), ["volume cells (tetra)", "gmsh -2"]),
    # a line of a Dirichlet curve reaches a node no triangle holds, outside the surfaces
    (_fan_with(["14 1 2 20 1 10 2"]),
     ["Dirichlet group 'dirichlet_rim': 1 of 4 nodes belong to no triangle (first at (5, 5))",
      "outside every meshed surface"]),
    # a well point inside the surface but not embedded in it: name the fix with the gmsh tags
    (_square(SQUARE_TRIANGLES + "4 15 2 9 7 5\n", names='2\n2 1 "sand"\n0 9 "neumann_well"\n'),
     ["Neumann group 'neumann_well': its node at (0.25, 0.1) belongs to no triangle",
      "'Point{7} In Surface{3};'"]),
])
def test_drawings_that_would_give_a_broken_model_are_refused_before_anything_is_written(tmp_path, text, words):
    (tmp_path / "bad.msh").write_text(text)
    with pytest.raises(ToolError) as err:
        _make(tmp_path, "--steady", "--allow-floating", mesh=tmp_path / "bad.msh")
    for w in words:
        assert w in str(err.value)
    assert not (tmp_path / "model").exists()


@pytest.mark.parametrize("options, message", [
    (["--kx", "0"], r"zone 1 \(outer\): KX = 0; the conductivity must be positive \(set it with --kx\)"),
    (["--ky=-1e-4"], r"zone 1 \(outer\): KY = -0.0001; the conductivity must be positive"),
    (["--zone", "inner=1e-3,-2e-3"], r"zone 2 \(inner\): KY = -0.002; .* \(set it with --zone inner=KX,KY,S\)"),
    (["--ss", "0"], r"zone 1 \(outer\): S = 0; the storage coefficient must be positive"),
    (["--steady", "--storage-coefficient=-1e-5"], "S = -1e-05; the storage coefficient must be zero or positive"),
    (["--zone", "inner=1e-3,1e-3,nan"], "--zone inner: 'nan' is not a finite number"),
    (["--thickness", "0"], "--thickness 0: the layer thickness must be positive"),
    (["--thickness", "inf"], "--thickness: inf is not a finite number"),
    (["--kx", "inf"], "--kx: inf is not a finite number"),
    (["--radial"], "the radial form takes x as the radius, and the mesh reaches x = -1"),
])
def test_properties_that_are_not_positive_and_finite_are_refused(tmp_path, options, message):
    with pytest.raises(ToolError, match=message):
        _make(tmp_path, *options)
    assert not (tmp_path / "model").exists()


def test_steady_storage_may_be_zero(tmp_path):
    out, r = _make(tmp_path, "--steady", "--ss", "0", result=True)
    assert r.props["outer"][2] == 0.0 and (out / "zones.mat").exists()


PLAIN = (MSH_HEAD + "$Nodes\n4\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\n$EndNodes\n"
         "$Elements\n2\n1 2 2 0 1 1 2 3\n2 2 2 0 1 1 3 4\n$EndElements\n")


@pytest.mark.parametrize("options, refused, warning", [
    (["--steady"], "has no unique solution", None),
    (["--steady", "--allow-floating"], None, "the steady solve has no unique solution"),
    ([], None, "the heads float with the net flux"),
])
def test_a_model_without_a_dirichlet_group_is_refused_when_steady_and_warned_of_otherwise(
        tmp_path, options, refused, warning):
    (tmp_path / "plain.msh").write_text(PLAIN)
    if refused:
        with pytest.raises(ToolError, match=refused):
            _make(tmp_path, *options, mesh=tmp_path / "plain.msh")
        assert not (tmp_path / "model").exists()
        return
    out, r = _make(tmp_path, *options, mesh=tmp_path / "plain.msh", result=True)
    assert len(r.warnings) == 1 and warning in r.warnings[0] and "no Dirichlet group" in r.warnings[0]
    assert (out / "run.par").exists()


def test_output_times_are_sorted_and_repeats_merged_with_a_note(tmp_path):
    out, r = _make(tmp_path, "--tmax", "10", "--output-times", "5,1,2.5,1,20", result=True)
    _, _, times, _ = _reads(out / "run.par")
    assert times == [1.0, 2.5, 5.0, 20.0]
    assert any("sorted and repeats merged: 5 given, 4 kept (1, 2.5, 5, 20)" in t for t in r.notes)
    assert any("1 output time after TMAX = 10 (first 20) never reached" in t for t in r.notes)
    _, r = _make(tmp_path, "--tmax", "10", "--output-times", "1,2", "--force", result=True)
    assert not any("output time" in t for t in r.notes)


def test_a_neumann_group_left_at_zero_is_warned_of_by_name(tmp_path):
    _, r = _make(tmp_path, result=True)
    left = [w for w in r.warnings if w.startswith("Neumann group ")]
    assert left == ["Neumann group neumann_center (1 node) is left at 0.0, no flux; give its nodal flux with "
                    "--bc neumann_center=VALUE (positive inflow)"]
    _, r = _make(tmp_path, "--force", "--bc", "neumann_center=-0.001", result=True)
    assert not any(w.startswith("Neumann group ") for w in r.warnings)
