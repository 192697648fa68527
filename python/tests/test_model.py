"""Model input read back by the tools: mesh, thickness, node lists."""

import numpy as np
import pytest

from aqx2d_tools.cli import ToolError
from aqx2d_tools.model import read_mesh, read_node_list, read_thickness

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
