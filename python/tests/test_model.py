"""Model input read back by the tools: mesh, thickness, node lists."""

import numpy as np
import pytest

from aqx2d_tools.errors import ToolError
from aqx2d_tools.formats.model_input import read_mesh, read_node_list, read_thickness

# The hand-written strip of 9 nodes and 7 triangles (tests/data/small_run).
STRIP_TRIANGLES = [(1, 2, 6), (2, 7, 6), (2, 3, 7), (3, 8, 7), (3, 4, 8), (4, 9, 8), (4, 5, 9)]
STRIP_X = [0, 1, 2, 3, 4, 0.5, 1.5, 2.5, 3.5]
STRIP_Y = [0, 0, 0, 0, 0, 1, 1, 1, 1]


def test_mesh_wrapped_freely_gives_the_triangles_zones_and_coordinates(small_run):
    m = read_mesh(small_run / "mesh.grd")
    assert (m.nzone, m.n1, m.n, m.nt) == (2, 4, 9, 7)
    assert [tuple(t) for t in m.triangles.tolist()] == STRIP_TRIANGLES
    assert m.zones.tolist() == [1, 1, 1, 2, 2, 2, 2]
    assert m.x.tolist() == STRIP_X and m.y.tolist() == STRIP_Y
    assert m.corners().min() == 0


def test_one_triangle_per_line_reads_the_same(small_run, tmp_path):
    lines = ["2 4", "9 7"] + [f"{a} {b} {c} {z}" for (a, b, c), z in zip(STRIP_TRIANGLES, [1, 1, 1, 2, 2, 2, 2])]
    lines += [f"{x} {y}" for x, y in zip(STRIP_X, STRIP_Y)]
    (tmp_path / "m.grd").write_text("\n".join(lines) + "\n")
    a, b = read_mesh(small_run / "mesh.grd"), read_mesh(tmp_path / "m.grd")
    assert np.array_equal(a.triangles, b.triangles) and np.array_equal(a.x, b.x) and np.array_equal(a.zones, b.zones)


@pytest.mark.parametrize("text, message", [
    ("1 3\n3 1\n1 2 4 1\n0 0 1 0 0 1\n", "triangle 1 lists node 4, outside 1..3"),
    ("1 3\n3 1\n1 0 2 1\n0 0 1 0 0 1\n", "triangle 1 lists node 0"),
    ("1 3\n0 1\n", "line 2: N = 0; the simulator needs N >= 1"),
    ("1 3\n3 1\n1 2 3 1\n0 0 1 0\n", "ends while reading the node coordinates"),
    ("1 3\n3 1\n1 2 3.5 1\n", r'line 3: expected an integer \(the triangles\), found "3.5"'),
])
def test_bad_mesh_is_refused_with_the_place(tmp_path, text, message):
    (tmp_path / "m.grd").write_text(text)
    with pytest.raises(ToolError, match=message):
        read_mesh(tmp_path / "m.grd")


@pytest.mark.parametrize("text, expected", [
    ("0 1\n2.5\n", [2.5] * 4),             # uniform: every triangle, not every node
    ("1 0\n1 2\n3 4\n", [1.0, 2.0, 3.0, 4.0]),
])
def test_thickness_uniform_or_per_triangle(tmp_path, text, expected):
    (tmp_path / "t.dat").write_text(text)
    assert read_thickness(tmp_path / "t.dat", 4).tolist() == expected


@pytest.mark.parametrize("text, expected", [
    ("0\n0.0\n\n", []),
    ("3\n7 8\n9\n0.0\n1 2 3\n", [7, 8, 9]),
])
def test_node_list_before_the_series(tmp_path, text, expected):
    (tmp_path / "d.bc").write_text(text)
    assert read_node_list(tmp_path / "d.bc", "Dirichlet file", "NP").tolist() == expected


# ---------------------------------------------------------------------------
# Whole models: Model.read, Model.write and the editing helpers

import json  # noqa: E402
import re  # noqa: E402
import shutil  # noqa: E402

from aqx2d_tools import Model  # noqa: E402
from aqx2d_tools.model import Group  # noqa: E402
from modeldirs import square_model, write_dir  # noqa: E402


def test_model_reads_every_file_of_the_hand_written_run(small_run):
    m = Model.read(small_run)
    p = m.params
    assert (p.iprt1, p.tetaf, p.lump, p.irad, p.itmxcg, p.tolcg) == (0, 1.0, 1, 0, 100, 1e-12)
    assert (p.deltat, p.dtmax, p.tmax, p.dtmaga, p.dtmagm, p.iprt) == (0.5, 1.0, 2.5, 0.0, 1.5, 4)
    assert p.output_times.tolist() == [2.0] and p.output_nodes.tolist() == []
    assert [tuple(t) for t in m.mesh.triangles.tolist()] == STRIP_TRIANGLES
    assert m.mesh.x.tolist() == STRIP_X and (m.mesh.nzone, m.mesh.n1) == (2, 4)
    assert (m.kx.tolist(), m.ky.tolist(), m.ss.tolist()) == ([1.0, 2.0], [1.0, 2.0], [1e-4, 1e-4])
    assert m.initial_heads.tolist() == [1, 1, 2, 3, 4, 2.5, 3.5, 4.5, 5.5] and m.heads_flags == (1, 0)
    assert m.thickness.tolist() == [2.0] * 7 and m.thickness_flags == (0, 0)  # uniform: every triangle
    assert m.dirichlet.nodes.tolist() == [1, 6] and m.dirichlet.values.tolist() == [[0.0, 2.5]]
    assert m.neumann.nodes.tolist() == [9] and m.neumann.times.tolist() == [0.0]
    assert m.files.flag == 1 and m.files.names[8] == "mesh.grd" and 4 not in m.files.names


def _same_model(a, b):
    for name in ("kx", "ky", "ss", "initial_heads", "thickness"):
        assert np.array_equal(getattr(a, name), getattr(b, name)), name
    for name in ("x", "y", "triangles", "zones"):
        assert np.array_equal(getattr(a.mesh, name), getattr(b.mesh, name)), name
    assert (a.mesh.nzone, a.mesh.n1, a.heads_flags, a.thickness_flags) == \
        (b.mesh.nzone, b.mesh.n1, b.heads_flags, b.thickness_flags)
    for k, v in vars(a.params).items():
        assert np.array_equal(v, getattr(b.params, k)), k
    for s, t in ((a.dirichlet, b.dirichlet), (a.neumann, b.neumann)):
        assert np.array_equal(s.nodes, t.nodes) and np.array_equal(s.times, t.times)
        assert np.array_equal(s.values, t.values) and s.tail == t.tail


def test_written_model_reads_back_the_same_doubles(small_run, tmp_path):
    m = Model.read(small_run)
    m.set_zone(1, kx=0.1, ky=1 / 3, ss=2.5e-7)
    m.set_thickness(np.linspace(1.0, 2.0, 7) / 3)
    m.add_series_record("dirichlet", 1.0e-3, [0.1, 1e300])
    m.write(tmp_path / "copy")
    back = Model.read(tmp_path / "copy")
    _same_model(m, back)
    assert back.files.flag == 1 and back.files.names == m.files.names
    text = (tmp_path / "copy" / "zones.mat").read_text()
    assert text.startswith("0.1 0.3333333333333333 2.5e-07 ")  # the shortest text of each double


def test_editing_helpers_change_what_they_name(small_run):
    m = Model.read(small_run)
    m.zone_names = {1: "sand", 2: "clay"}
    m.set_zone("clay", ss=0.0)
    assert m.ss.tolist() == [1e-4, 0.0] and m.kx.tolist() == [1.0, 2.0]
    m.set_parameters(tmax=5.0, tetaf=0.5, iprt=1)
    assert (m.params.tmax, m.params.tetaf, m.params.iprt) == (5.0, 0.5, 1)
    m.set_initial_heads(7.5)
    assert m.initial_heads.tolist() == [7.5] * 9 and m.heads_flags == (0, 0)
    m.set_initial_heads(np.arange(9.0))
    assert m.heads_flags == (1, 0)
    m.replace_series("dirichlet", [0.0, 10.0], [1.0, 3.0])  # one value per record for every node
    assert m.dirichlet.values.tolist() == [[1.0, 1.0], [3.0, 3.0]]
    m.add_series_record("dirichlet", 20.0, [4.0, 5.0])
    m.scale_series("dirichlet", 2.0, nodes=[6])
    assert m.dirichlet.values.tolist() == [[1.0, 2.0], [3.0, 6.0], [4.0, 10.0]]
    m.groups = [Group(name="neumann_well", kind="neumann", nodes=np.array([9]))]
    m.scale_series("neumann", 3.0, group="neumann_well")
    assert m.neumann.values.tolist() == [[-1.5]]
    m.set_output_times([0.5, 1.0])
    m.set_output_nodes([9, 1])
    assert m.params.output_times.tolist() == [0.5, 1.0] and m.params.output_nodes.tolist() == [9, 1]


EDIT_REFUSALS = [
    (lambda m: m.set_zone(3, kx=1.0), "zone 3: outside 1..NZONE = 2"),
    (lambda m: m.set_zone("gravel", kx=1.0), "zone 'gravel': no zone of that name"),
    (lambda m: m.set_zone(1, kx=0.0), "zone 1 kx = 0.0: must be positive"),
    (lambda m: m.set_zone(1, ss=-1e-5), "zone 1 ss = -1e-05: must be zero or more"),
    (lambda m: m.set_zone(1, ky=float("nan")), "zone 1 ky: nan is not a finite number"),
    (lambda m: m.set_parameters(tmax=-1.0), "never reaches TMAX"),
    (lambda m: m.set_parameters(dtmagm=0.5, dtmax=1.0, tmax=100.0), "never reaches TMAX"),
    (lambda m: m.set_parameters(itmxcg=0), "the solver needs ITMXCG >= 1"),
    (lambda m: m.set_parameters(iprt=1.5), "iprt: 1.5 is not an integer"),
    (lambda m: m.set_parameters(dt=1.0), "run parameter 'dt': unknown"),
    (lambda m: m.set_output_times(np.arange(101.0)), "101 output times: the simulator holds at most 100"),
    (lambda m: m.set_output_nodes([1, 10]), "output node 10: outside 1..N = 9"),
    (lambda m: m.set_initial_heads([1.0, 2.0]), "initial heads: 2 values given, 9 expected"),
    (lambda m: m.add_series_record("dirichlet", 0.0, [1.0, 2.0]), "record 2 at time 0.0 does not follow"),
    (lambda m: m.add_series_record("dirichlet", 1.0, [1.0, 2.0, 3.0]), "3 values given, the node list has 2"),
    (lambda m: m.add_series_record("neumann", 1.0e10, [1.0]), "a time of 1.0E10 or more"),
    (lambda m: m.replace_series("neumann", [0.0, 1.0], [[1.0, 2.0]]), "values of shape (1, 2), expected (2, 1)"),
    (lambda m: m.scale_series("dirichlet", 2.0, nodes=[2]), "node 2 is not in the dirichlet node list"),
    (lambda m: m.scale_series("neumann", 2.0, group="river"), "boundary group 'river': no such group"),
    (lambda m: m.series("seepage"), "boundary kind 'seepage'"),
]


@pytest.mark.parametrize("edit, message", EDIT_REFUSALS, ids=[m for _, m in EDIT_REFUSALS])
def test_editing_helpers_refuse_values_the_simulator_cannot_run(small_run, edit, message):
    m = Model.read(small_run)
    before = m.copy()
    with pytest.raises(ToolError) as err:
        edit(m)
    assert message in str(err.value)
    _same_model(m, before)  # a refused edit changes nothing


def _square(tmp_path, **changes):
    files = square_model(tmax=3.0)
    files.update(changes)
    return write_dir(tmp_path / "sq", files)


READ_REFUSALS = [
    ({"mesh.dat": "1 4\n100001 2\n"}, "mesh.dat, line 2: N = 100001 is beyond the simulator's capacity (100000)"),
    ({"mesh.dat": "341 4\n4 2\n"}, "mesh.dat, line 1: NZONE = 341 is beyond the simulator's capacity (340)"),
    ({"dirichlet.dat": "-1\n0.0\n\n"}, "dirichlet.dat, line 1: NP = -1; the simulator needs NP >= 0"),
    ({"params.dat": "0\n1.0 1 0\n200 1e-13\n1 1 3\n0 1\n1 101\n"}, "line 6: NPRT = 101 is beyond"),
    ({"zones.dat": "1.0 1.0\n"}, "zones.dat, line 1: the file ends while reading KX, KY, SS of zone 1 (2 of 3 read)"),
    ({"heads.dat": "0 0\n1O.0\n"}, 'heads.dat, line 2: expected a real number (the uniform initial head), found "1O.0"'),
    ({"neumann.dat": "1\n3\n"}, "neumann.dat, line 2: the file ends while reading the time of series record 1"),
]


@pytest.mark.parametrize("files, message", READ_REFUSALS, ids=[m for _, m in READ_REFUSALS])
def test_model_read_refuses_with_the_file_the_line_and_what_was_found(tmp_path, files, message):
    with pytest.raises(ToolError) as err:
        Model.read(_square(tmp_path, **files))
    assert message in str(err.value)


def test_a_missing_input_file_is_refused_before_any_is_read(tmp_path):
    d = _square(tmp_path)
    (d / "thickness.dat").unlink()
    with pytest.raises(ToolError, match=r"thickness file \(unit 13\) .*thickness.dat: no such file"):
        Model.read(d)


def test_series_records_the_run_never_reaches_are_kept_as_they_stand(tmp_path):
    # TMAX 3: the record at 5.0 is read (the run passes 3.0), the one at 9.0 never is.
    tail = "9.0\nnot a number\n"
    d = _square(tmp_path, **{"neumann.dat": "1\n3\n0.0\n-1.0\n5.0\n,\n" + tail})
    m = Model.read(d)
    assert m.neumann.times.tolist() == [0.0, 5.0]
    assert m.neumann.values.tolist() == [[-1.0], [-1.0]]  # a null keeps the value before it
    assert m.neumann.tail == tail
    m.write(tmp_path / "out")
    assert (tmp_path / "out" / "neumann.dat").read_text().endswith("\n5.0\n-1.0\n" + tail)
    m.set_parameters(tmax=6.0)  # now the run reaches the broken record
    m.write(tmp_path / "out2")
    with pytest.raises(ToolError, match='neumann.dat, line 8: expected a real number .*found "not"'):
        Model.read(tmp_path / "out2")


def test_a_time_of_1e10_ends_the_series_and_the_rest_is_kept(tmp_path):
    d = _square(tmp_path, **{"dirichlet.dat": "1\n1\n0.0\n10.0\n1.0E10\nanything\n"})
    m = Model.read(d)
    assert m.dirichlet.times.tolist() == [0.0] and m.dirichlet.tail == "1.0E10\nanything\n"


def test_an_echo_only_run_keeps_the_files_it_never_reads(tmp_path):
    params = "3\n1.0 1 0\n200 1e-13\n1 1 3\n0 1\n1 0\n0\n"
    d = _square(tmp_path, **{"params.dat": params, "zones.dat": "garbage\r\n"})
    m = Model.read(d)
    assert m.unread == {11: "garbage\r\n"}
    m.write(tmp_path / "out")
    assert (tmp_path / "out" / "zones.dat").read_bytes() == b"garbage\r\n"
    with pytest.raises(ToolError, match=r"zones file \(unit 11\) could not be read"):
        m.set_parameters(iprt1=0)


CHECK_REFUSALS = [
    ({"mesh.dat": "1 4\n4 2\n1 2 3 1\n1 3 4 2\n0 0 2 0 2 2 0 2\n"}, "triangle 2 has zone 2, outside 1..NZONE = 1"),
    ({"mesh.dat": "1 4\n4 2\n1 2 3 1\n1 3 5 1\n0 0 2 0 2 2 0 2\n"}, "triangle 2 lists a node outside 1..N = 4"),
    ({"mesh.dat": "1 4\n5 2\n1 2 3 1\n1 3 4 1\n0 0 2 0 2 2 0 2 9 9\n"}, "node 5 belongs to no triangle"),
    ({"mesh.dat": "1 3\n4 2\n1 2 3 1\n1 3 4 1\n0 0 2 0 2 2 0 2\n"}, "a matrix row needs 4 terms, more than N1 = 3"),
    ({"dirichlet.dat": "2\n1 1\n0.0\n1 1\n"}, "Dirichlet node 1 is listed twice"),
    ({"neumann.dat": "1\n0\n0.0\n1\n"}, "Neumann node 0 (entry 1) is outside 1..N = 4"),
    ({"params.dat": "0\n1.0 1 0\n200 1e-13\n1 1 3\n0 0.5\n1 0\n0\n"}, "never reaches TMAX"),
]


@pytest.mark.parametrize("files, message", CHECK_REFUSALS, ids=[m for _, m in CHECK_REFUSALS])
def test_check_refuses_what_would_stop_the_simulator(tmp_path, files, message):
    m = Model.read(_square(tmp_path, **files))
    with pytest.raises(ToolError) as err:
        m.write(tmp_path / "out")
    assert message in str(err.value)
    assert not (tmp_path / "out").exists()


def test_the_names_file_gives_zone_names_and_groups_and_is_written_back(tmp_path):
    d = _square(tmp_path)
    names = {"format": "aqx2d-names 1", "zones": [{"number": 1, "name": "sand"}],
             "groups": [{"name": "dirichlet_corner", "kind": "dirichlet", "nodes": [1]},
                        {"name": "neumann_well", "kind": "neumann", "nodes": [3]}]}
    (d / "aqx2d.names.json").write_text(json.dumps(names))
    m = Model.read(d)
    assert m.zone_names == {1: "sand"} and [g.name for g in m.groups] == ["dirichlet_corner", "neumann_well"]
    m.set_zone("sand", kx=5.0)
    m.scale_series("neumann", 0.5, group="neumann_well")
    with pytest.raises(ToolError, match="is a neumann group, not dirichlet"):
        m.scale_series("dirichlet", 2.0, group="neumann_well")
    m.write(tmp_path / "out")
    assert json.loads((tmp_path / "out" / "aqx2d.names.json").read_text()) == names
    assert Model.read(tmp_path / "out").neumann.values.tolist() == [[-0.5]]


@pytest.mark.parametrize("text, message", [
    ("{", "not readable as JSON"),
    ('{"format": "names 2"}', "\"format\" must be 'aqx2d-names 1'"),
    ('{"format": "aqx2d-names 1", "zones": [{"number": 2, "name": "x"}]}', "zone 2 (x) is outside 1..NZONE = 1"),
    ('{"format": "aqx2d-names 1", "groups": [{"name": "g", "kind": "seep", "nodes": [1]}]}', "group entry 1 needs"),
    ('{"format": "aqx2d-names 1", "groups": [{"name": "g", "kind": "neumann", "nodes": [7]}]}',
     "group g lists a node outside 1..N = 4"),
])
def test_a_bad_names_file_is_refused(tmp_path, text, message):
    d = _square(tmp_path)
    (d / "aqx2d.names.json").write_text(text)
    with pytest.raises(ToolError, match="names file .*" + re.escape(message)):
        Model.read(d)


def test_written_file_list_keeps_safe_names_and_replaces_the_others(tmp_path):
    d = _square(tmp_path)
    lines = (d / "aqx2d.fnames").read_text().splitlines()
    lines[4] = "dirichlet.dat"  # the Neumann file shares the Dirichlet file's name
    lines[12] = "../heads.out"  # an output outside the directory
    (d / "aqx2d.fnames").write_text("\n".join(lines) + "\n")
    shutil.copy(d / "dirichlet.dat", d / "dirichlet.dat.bak")
    m = Model.read(d)
    m.write(tmp_path / "out")
    written = (tmp_path / "out" / "aqx2d.fnames").read_text().splitlines()
    assert written[3] == "dirichlet.dat" and written[4] == "neumann.bc" and written[12] == "heads.out"
    assert Model.read(tmp_path / "out").neumann.nodes.tolist() == [1]
