"""aqx2d-vtk on the hand-written run: VTU contents, the PVD, what is left out."""

import math
import os
import xml.etree.ElementTree as ET

import meshio
import numpy as np
import pytest

from aqx2d_tools.errors import ToolError
from aqx2d_tools.formats.vtu import encode_array, encode_grid, write_grid, write_vtu
from aqx2d_tools.vtu_series import VtkSettings
from aqx2d_tools.vtu_series import convert as convert_run


def convert(directory, output=None, prefix="aqx2d"):
    r = convert_run(VtkSettings(directory=directory, output=output, prefix=prefix))
    return r.pvd, len(r.files), r.units


def _pvd(path):
    root = ET.parse(path).getroot()
    assert root.get("type") == "Collection"
    return [(float(d.get("timestep")), d.get("file")) for d in root.iter("DataSet")]


def _same(a, b):
    a, b = np.asarray(a, dtype=float), np.asarray(b, dtype=float)
    return a.shape == b.shape and bool(np.all((a == b) | (np.isnan(a) & np.isnan(b))))


def test_each_distinct_time_level_becomes_one_vtu_listed_with_its_time(small_run, tmp_path):
    pvd, count, units = convert(str(small_run), str(tmp_path / "out"))
    assert count == 2 and units == [41, 42, 51]
    # the third block repeats the second (final output after an output time): dropped
    assert _pvd(pvd) == [(0.0, "aqx2d_0000.vtu"), (2.5, "aqx2d_0001.vtu")]
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["aqx2d.pvd", "aqx2d_0000.vtu", "aqx2d_0001.vtu"]


def test_vtu_holds_the_mesh_and_the_values_of_its_level(small_run, tmp_path):
    convert(str(small_run), str(tmp_path))
    m = meshio.read(tmp_path / "aqx2d_0001.vtu")
    assert m.points[:, 0].tolist() == [0, 1, 2, 3, 4, 0.5, 1.5, 2.5, 3.5]
    assert m.points[:, 1].tolist() == [0, 0, 0, 0, 0, 1, 1, 1, 1]
    assert not m.points[:, 2].any()
    assert [c.type for c in m.cells] == ["triangle"]
    assert m.cells[0].data.tolist() == [[0, 1, 5], [1, 6, 5], [1, 2, 6], [2, 7, 6], [2, 3, 7], [3, 8, 7], [3, 4, 8]]
    assert _same(m.point_data["head"], [0, 2.5, 2, 3, 4, 2.5, -1.25e-3, 1e100, math.nan])
    v = m.point_data["darcy_flux"]
    assert v.shape == (9, 3) and not v[:, 2].any()
    assert np.allclose(v[:, 0], [1 + i / 10 for i in range(1, 10)], rtol=1e-15, atol=0)
    assert m.cell_data["zone"][0].tolist() == [1, 1, 1, 2, 2, 2, 2]
    assert m.cell_data["thickness"][0].tolist() == [2.0] * 7
    assert _same(m.cell_data["element_head"][0], [-1, -2, -3, -4, -5, 9.99999e-100, math.nan])
    ev = m.cell_data["element_darcy_flux"][0]
    assert ev[:, 0].tolist() == [11, 12, 13, 14, 15, 16, 17] and ev[:, 1].tolist() == [-11, -12, -13, -14, -15, -16, -17]
    m0 = meshio.read(tmp_path / "aqx2d_0000.vtu")
    assert m0.point_data["head"].tolist() == [1, 1, 2, 3, 4, 2.5, 3.5, 4.5, 5.5]
    assert m0.cell_data["element_head"][0].tolist() == [1, 2, 3, 4, 5, 6, 7]


@pytest.mark.parametrize("emptied, absent_point, absent_cell", [
    (["nodal_vel.out", "elem_heads.out", "elem_vel.out"], ["darcy_flux"], ["element_head", "element_darcy_flux"]),
    (["nodal_vel.out", "elem_vel.out"], ["darcy_flux"], ["element_darcy_flux"]),                              # IPRT 2
    (["elem_vel.out"], [], ["element_darcy_flux"]),                                                           # IPRT 3
])
def test_files_not_selected_leave_their_arrays_out(small_run, tmp_path, emptied, absent_point, absent_cell):
    for name in emptied:
        (small_run / name).write_text("")
    convert(str(small_run), str(tmp_path))
    m = meshio.read(tmp_path / "aqx2d_0001.vtu")
    assert "head" in m.point_data and "zone" in m.cell_data
    assert not set(absent_point) & set(m.point_data)
    assert not set(absent_cell) & set(m.cell_data)


def test_missing_optional_file_is_left_out_like_an_empty_one(small_run, tmp_path):
    (small_run / "elem_vel.out").unlink()
    convert(str(small_run), str(tmp_path))
    assert "element_darcy_flux" not in meshio.read(tmp_path / "aqx2d_0000.vtu").cell_data


def _drop_last_block(path, header_mark):
    lines = path.read_text().splitlines(keepends=True)
    last = max(k for k, t in enumerate(lines) if t.rstrip().endswith(header_mark))
    path.write_text("".join(lines[:last]))


def _edit(path, old, new):
    text = path.read_text()
    assert old in text
    path.write_text(text.replace(old, new, 1))


@pytest.mark.parametrize("damage, message", [
    (lambda d: _drop_last_block(d / "elem_heads.out", "TIME"), "2 time levels, the nodal heads file has 3"),
    (lambda d: _edit(d / "nodal_vel.out", "     3  2.5000E+00", "     4  2.5000E+00"), "differs from the nodal heads"),
    (lambda d: _edit(d / "elem_vel.out", "   2.500000E+00       TIME", "   2.600000E+00       TIME"),
     "differs from the nodal heads"),
    (lambda d: _edit(d / "heads.out", "   3.500000E+00   1.000000E+00   5.5", "   3.600000E+00   1.000000E+00   5.5"),
     "line 10: node 9 has x = 3.600000E\\+00, the mesh has 3.500000E\\+00"),
    (lambda d: (d / "heads.out").write_text(""), "no time levels"),
    (lambda d: (d / "heads.out").unlink(), "no nodal heads file; run aqx2d"),
    (lambda d: (d / "mesh.grd").unlink(), "mesh file .*mesh.grd: no such file"),
])
def test_results_that_do_not_belong_to_the_mesh_or_run_are_refused(small_run, tmp_path, damage, message):
    damage(small_run)
    with pytest.raises(ToolError, match=message):
        convert(str(small_run), str(tmp_path))


@pytest.mark.parametrize("elem_vel, expected", [
    ("   2.500004E+00       TIME", 2.500004),   # seven digits when the element velocities are there
    (None, 2.5),                                  # else the five of the nodal heads header
])
def test_pvd_takes_the_most_precise_time_written(small_run, tmp_path, elem_vel, expected):
    if elem_vel is None:
        (small_run / "elem_vel.out").write_text("")
    else:
        text = (small_run / "elem_vel.out").read_text()
        (small_run / "elem_vel.out").write_text(text.replace("   2.500000E+00       TIME", elem_vel))
    pvd, _, _ = convert(str(small_run), str(tmp_path))
    assert [t for t, _ in _pvd(pvd)] == [0.0, expected]


def test_vtu_carries_what_a_modeller_colours_by(small_run, tmp_path):
    (small_run / "neumann.bc").write_text("2\n9 1\n0.0\n-0.5 0.25\n")  # node 1 becomes both kinds
    convert(str(small_run), str(tmp_path))
    m = meshio.read(tmp_path / "aqx2d_0001.vtu")
    # zones.mat: zone 1 has KX = KY = 1, zone 2 has 2; both S = 1e-4
    assert m.cell_data["conductivity_x"][0].tolist() == [1, 1, 1, 2, 2, 2, 2]
    assert m.cell_data["conductivity_y"][0].tolist() == [1, 1, 1, 2, 2, 2, 2]
    assert m.cell_data["storage"][0].tolist() == [1e-4] * 7
    # Dirichlet nodes 1 and 6, Neumann nodes 9 and 1
    assert m.point_data["boundary_type"].tolist() == [3, 0, 0, 0, 0, 1, 0, 0, 2]
    # initial heads 1 1 2 3 4 2.5 3.5 4.5 5.5 minus the heads of the level
    assert _same(m.point_data["drawdown"], [1, -1.5, 0, 0, 0, 0, 3.50125, 4.5 - 1e100, math.nan])
    assert m.field_data["TimeValue"].tolist() == [2.5]
    m0 = meshio.read(tmp_path / "aqx2d_0000.vtu")
    assert m0.field_data["TimeValue"].tolist() == [0.0] and not m0.point_data["drawdown"].any()


def test_a_new_conversion_replaces_the_files_of_an_earlier_one_and_no_others(small_run, tmp_path):
    out = tmp_path / "vtk"
    out.mkdir()
    earlier = ["aqx2d_0001.vtu", "aqx2d_0002.vtu", "aqx2d_0017.vtu"]
    foreign = ["notes.txt", "aqx2d_0003.vtu.bak", "other_0005.vtu", "aqx2d_12.vtu", "aqx2d_final.vtu"]
    for name in earlier + foreign:
        (out / name).write_text("old")
    convert(str(small_run), str(out))
    assert sorted(p.name for p in out.iterdir()) == sorted(["aqx2d.pvd", "aqx2d_0000.vtu", "aqx2d_0001.vtu"] + foreign)
    assert all((out / name).read_text() == "old" for name in foreign)
    assert meshio.read(out / "aqx2d_0001.vtu").point_data["head"].shape == (9,)


def test_files_written_by_several_processes_are_those_of_one(small_run, tmp_path):
    one = convert_run(VtkSettings(directory=str(small_run), output=str(tmp_path / "one"), jobs=1))
    three = convert_run(VtkSettings(directory=str(small_run), output=str(tmp_path / "three"), jobs=3))
    assert [p.replace("three", "one") for p in three.files] == one.files
    for name in ["aqx2d.pvd"] + [os.path.basename(p) for p in one.files]:
        assert (tmp_path / "one" / name).read_bytes() == (tmp_path / "three" / name).read_bytes(), name


def test_a_series_over_one_encoded_mesh_writes_the_file_of_write_vtu(tmp_path):
    points = np.array([[0.0, 0.0], [2.0, 0.0], [0.0, 1.5], [2.0, 1.5]])
    triangles = np.array([[0, 1, 2], [1, 3, 2]])
    kinds = np.array([1, 0, 2, 3], dtype=np.int32)
    point_data = {"head": np.array([1.0, -2.5, math.nan, 1e300]), "boundary_type": kinds}
    cell_data = {"zone": np.array([1, 2], dtype=np.int32), "flux": np.array([[1.0, 2.0, 0.0], [-3.0, 0.5, 0.0]])}
    write_vtu(str(tmp_path / "a.vtu"), points, triangles, point_data, cell_data, {"TimeValue": [2.5]})
    encoded = dict(point_data, boundary_type=encode_array(kinds, "boundary_type"))
    write_grid(str(tmp_path / "b.vtu"), encode_grid(points, triangles), encoded, cell_data, {"TimeValue": [2.5]})
    assert (tmp_path / "a.vtu").read_bytes() == (tmp_path / "b.vtu").read_bytes()
    m = meshio.read(tmp_path / "b.vtu")
    assert m.point_data["boundary_type"].tolist() == [1, 0, 2, 3] and m.cells[0].data.tolist() == [[0, 1, 2], [1, 3, 2]]


def test_a_converted_level_whose_coordinates_are_not_the_mesh_is_refused(small_run, tmp_path):
    # the levels are checked as they are read: the second level's node 7 moved
    _edit(small_run / "heads.out", "   1.500000E+00   1.000000E+00  -1.250000E-03",
          "   1.600000E+00   1.000000E+00  -1.250000E-03")
    with pytest.raises(ToolError, match=r"heads.out, line 18: node 7 has x = 1.600000E\+00"):
        convert(str(small_run), str(tmp_path / "out"))


@pytest.mark.parametrize("emptied, said", [
    ([], "(nodal heads, nodal velocities, element heads, element velocities)"),
    (["nodal_vel.out", "elem_vel.out"], "(nodal heads, element heads)"),
])
def test_the_command_says_in_words_what_it_wrote(small_run, tmp_path, emptied, said):
    from conftest import run_tool

    for name in emptied:
        (small_run / name).write_text("")
    r = run_tool("vtk", small_run, "-o", tmp_path / "out")
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == f"aqx2d-vtk: wrote 2 time levels to {tmp_path / 'out' / 'aqx2d.pvd'} {said}"


def _vtu_by_element_tree(grid_points, triangles, point_data, cell_data, time):
    """The file as ElementTree writes the document whole, each array's text from base64.b64encode."""
    import base64

    def array(parent, name, values, vtk_type):
        values = np.asarray(values)
        attrs = {"type": vtk_type, "format": "binary"}
        if name:
            attrs["Name"] = name
        if values.ndim == 2:
            attrs["NumberOfComponents"] = str(values.shape[1])
        raw = values.tobytes()
        ET.SubElement(parent, "DataArray", attrs).text = base64.b64encode(
            len(raw).to_bytes(8, "little") + raw).decode("ascii")

    kinds = {"f8": "Float64", "i4": "Int32", "u1": "UInt8"}
    root = ET.Element("VTKFile", type="UnstructuredGrid", version="1.0", byte_order="LittleEndian",
                      header_type="UInt64")
    ugrid = ET.SubElement(root, "UnstructuredGrid")
    da = ET.SubElement(ET.SubElement(ugrid, "FieldData"), "DataArray", type="Float64", Name="TimeValue",
                       NumberOfTuples="1", format="ascii")
    da.text = repr(time)
    piece = ET.SubElement(ugrid, "Piece", NumberOfPoints=str(len(grid_points)), NumberOfCells=str(len(triangles)))
    for tag, data in (("PointData", point_data), ("CellData", cell_data)):
        block = ET.SubElement(piece, tag)
        for name, values in data.items():
            array(block, name, values, kinds[np.asarray(values).dtype.str[1:]])
    array(ET.SubElement(piece, "Points"), None, np.column_stack([grid_points, np.zeros(len(grid_points))]), "Float64")
    cells = ET.SubElement(piece, "Cells")
    array(cells, "connectivity", triangles.astype(np.int64).ravel(), "Int64")
    array(cells, "offsets", np.arange(3, 3 * len(triangles) + 1, 3, dtype=np.int64), "Int64")
    array(cells, "types", np.full(len(triangles), 5, dtype=np.uint8), "UInt8")
    ET.indent(root)
    import io
    out = io.BytesIO()
    ET.ElementTree(root).write(out, encoding="utf-8", xml_declaration=True)
    return out.getvalue() + b"\n"


def test_the_vtu_file_is_the_document_elementtree_writes_whole(tmp_path):
    # arrays written in pieces (one longer than a piece, some of 0, 1 and 2 bytes after the
    # count), names that XML must escape, over a longer file that was there before
    rng = np.random.default_rng(5)
    points = rng.uniform(0, 1e3, (40_000, 2))
    triangles = np.array([[0, 1, 2], [1, 3, 2]])
    point_data = {"head": rng.standard_normal(40_000), "a<b & \"c\"": rng.integers(-9, 9, 40_000).astype(np.int32)}
    cell_data = {"kind": np.array([7, 8], dtype=np.uint8), "flux": np.array([[1.5, -2.0, 0.0], [3.0, 4.0, 0.0]])}
    path = tmp_path / "a.vtu"
    path.write_bytes(b"x" * 2_000_000)
    write_vtu(str(path), points, triangles, point_data, cell_data, {"TimeValue": [2.5]})
    assert path.read_bytes() == _vtu_by_element_tree(points, triangles, point_data, cell_data, 2.5)
    small = {"head": np.array([1.0, 2.0, 3.0, 4.0]), "empty": np.zeros(0, dtype=np.uint8)}  # the count alone
    four = points[:4]
    write_vtu(str(path), four, triangles, small, {"z": np.array([1, 2], dtype=np.int32)}, {"TimeValue": [0.0]})
    assert path.read_bytes() == _vtu_by_element_tree(four, triangles, small, {"z": np.array([1, 2], dtype=np.int32)},
                                                     0.0)
