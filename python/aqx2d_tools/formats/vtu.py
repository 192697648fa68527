"""VTK XML files of a triangle mesh: one unstructured grid per file (.vtu) with
point, cell and field data, and the collection (.pvd) that gives each file its
time. Arrays are written inline as base64 with 64-bit little-endian headers.
"""

import base64
import xml.etree.ElementTree as ET

from typing import Optional

import numpy as np

VTK_TRIANGLE = 5

_VTK_TYPES = {
    np.dtype("<f8"): "Float64",
    np.dtype("<f4"): "Float32",
    np.dtype("<i4"): "Int32",
    np.dtype("<i8"): "Int64",
    np.dtype("u1"): "UInt8",
}


def _little(data: np.ndarray) -> np.ndarray:
    data = np.asarray(data)
    if data.dtype.kind == "f":
        return data.astype("<f8" if data.dtype.itemsize == 8 else "<f4", copy=False)
    if data.dtype.kind in "iub" and data.dtype.itemsize == 1:
        return data.astype("u1", copy=False)
    if data.dtype.kind in "iub":
        return data.astype("<i4" if data.dtype.itemsize <= 4 else "<i8", copy=False)
    raise TypeError(f"no VTK type for {data.dtype}")


def _array(parent, name, data):
    data = np.ascontiguousarray(_little(data))
    attrs = {"type": _VTK_TYPES[data.dtype], "format": "binary"}
    if name:
        attrs["Name"] = name
    if data.ndim == 2:
        attrs["NumberOfComponents"] = str(data.shape[1])
    da = ET.SubElement(parent, "DataArray", attrs)
    raw = data.tobytes()
    da.text = base64.b64encode(np.uint64(len(raw)).astype("<u8").tobytes() + raw).decode("ascii")
    return da


def write_vtu(path: str, points: np.ndarray, triangles: np.ndarray, point_data: Optional[dict] = None,
              cell_data: Optional[dict] = None, field_data: Optional[dict] = None) -> None:
    """One unstructured grid of triangles (0-based corners) with its data arrays.

    `point_data` and `cell_data` map names to arrays of one value or one row of
    components per point or triangle; `field_data` maps names to arrays of any
    length (``TimeValue`` is the one ParaView reads as the file's time).
    """
    points = np.asarray(points, dtype=np.float64)
    if points.shape[1] == 2:
        points = np.column_stack([points, np.zeros(len(points))])
    tri = np.asarray(triangles, dtype=np.int64)
    root = ET.Element("VTKFile", type="UnstructuredGrid", version="1.0", byte_order="LittleEndian",
                      header_type="UInt64")
    grid = ET.SubElement(root, "UnstructuredGrid")
    if field_data:
        fd = ET.SubElement(grid, "FieldData")
        for name, values in field_data.items():
            values = np.atleast_1d(np.asarray(values, dtype=np.float64))
            da = ET.SubElement(fd, "DataArray", type="Float64", Name=name, NumberOfTuples=str(len(values)),
                               format="ascii")
            da.text = " ".join(repr(float(v)) for v in values)
    piece = ET.SubElement(grid, "Piece", NumberOfPoints=str(len(points)), NumberOfCells=str(len(tri)))
    for tag, data in (("PointData", point_data), ("CellData", cell_data)):
        if data:
            block = ET.SubElement(piece, tag)
            for name, values in data.items():
                _array(block, name, values)
    _array(ET.SubElement(piece, "Points"), None, points)
    cells = ET.SubElement(piece, "Cells")
    _array(cells, "connectivity", tri.ravel())
    _array(cells, "offsets", np.arange(3, 3 * len(tri) + 1, 3, dtype=np.int64))
    _array(cells, "types", np.full(len(tri), VTK_TRIANGLE, dtype=np.uint8))
    ET.indent(root)
    with open(path, "wb") as f:
        ET.ElementTree(root).write(f, encoding="utf-8", xml_declaration=True)
        f.write(b"\n")


def write_pvd(path: str, entries: list) -> None:
    """A ParaView collection of (time, file name) entries."""
    root = ET.Element("VTKFile", type="Collection", version="0.1", byte_order="LittleEndian")
    coll = ET.SubElement(root, "Collection")
    for time, fname in entries:
        ET.SubElement(coll, "DataSet", timestep=repr(float(time)), group="", part="0", file=fname)
    ET.indent(root)
    with open(path, "wb") as f:
        ET.ElementTree(root).write(f, encoding="utf-8", xml_declaration=True)
        f.write(b"\n")
