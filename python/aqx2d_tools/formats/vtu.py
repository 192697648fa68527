"""VTK XML files of a triangle mesh: one unstructured grid per file (.vtu) with
point, cell and field data, and the collection (.pvd) that gives each file its
time. Arrays are written inline as base64 with 64-bit little-endian headers.
"""

import binascii
import contextlib
import io
import os
import xml.etree.ElementTree as ET
from dataclasses import dataclass

from typing import Iterator, Optional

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


@dataclass(frozen=True)
class EncodedArray:
    """A data array as it stands in the file: its attributes and its base64
    text. A series of files over one mesh encodes the arrays they share once."""

    attrs: tuple  # (name, value) pairs, the Name last when there is one
    text: bytes  # ASCII


def _attributes(data: np.ndarray, name: Optional[str]) -> tuple:
    attrs = [("type", _VTK_TYPES[data.dtype]), ("format", "binary")]
    if name:
        attrs.append(("Name", name))
    if data.ndim == 2:
        attrs.append(("NumberOfComponents", str(data.shape[1])))
    return tuple(attrs)


_CHUNK = 3 << 16  # bytes of an array encoded at a time: whole groups of three, their text 256 KiB


def _base64(data: np.ndarray) -> Iterator[bytes]:
    """The base64 text of the byte count and the bytes of a contiguous array,
    in pieces: the eight bytes of the count and the first byte of the array
    make three groups of three, after which the array's own bytes are encoded
    where they lie, a few groups at a time."""
    raw = memoryview(data.reshape(-1).view(np.uint8))
    yield binascii.b2a_base64(np.uint64(data.nbytes).astype("<u8").tobytes() + bytes(raw[:1]), newline=False)
    for a in range(1, len(raw), _CHUNK):
        yield binascii.b2a_base64(raw[a:a + _CHUNK], newline=False)


def encode_array(data: np.ndarray, name: Optional[str] = None) -> EncodedArray:
    """The array as write_vtu writes it under `name`."""
    data = np.ascontiguousarray(_little(data))
    return EncodedArray(_attributes(data, name), b"".join(_base64(data)))


@dataclass(frozen=True)
class EncodedGrid:
    """The points and cells of a triangle mesh, encoded once for many files."""

    points: int
    cells: int
    arrays: tuple  # the Points array, then connectivity, offsets and types


def encode_grid(points: np.ndarray, triangles: np.ndarray) -> EncodedGrid:
    """The points (2 or 3 coordinates) and triangles (0-based corners) as write_vtu writes them."""
    points = np.asarray(points, dtype=np.float64)
    if points.shape[1] == 2:
        points = np.column_stack([points, np.zeros(len(points))])
    tri = np.asarray(triangles, dtype=np.int64)
    return EncodedGrid(len(points), len(tri), (
        encode_array(points), encode_array(tri.ravel(), "connectivity"),
        encode_array(np.arange(3, 3 * len(tri) + 1, 3, dtype=np.int64), "offsets"),
        encode_array(np.full(len(tri), VTK_TRIANGLE, dtype=np.uint8), "types")))


_SLOT = "\x00"  # where an array's text goes in the skeleton of a file: no XML text holds a NUL


def _array(parent, name, data, slots):
    """A DataArray element with the mark of its text; the array goes to `slots`."""
    if not isinstance(data, EncodedArray):
        data = np.ascontiguousarray(_little(data))
    attrs = data.attrs if isinstance(data, EncodedArray) else _attributes(data, name)
    da = ET.SubElement(parent, "DataArray", dict(attrs))
    da.text = _SLOT
    slots.append((name, data))
    return da


def write_vtu(path: str, points: np.ndarray, triangles: np.ndarray, point_data: Optional[dict] = None,
              cell_data: Optional[dict] = None, field_data: Optional[dict] = None) -> None:
    """One unstructured grid of triangles (0-based corners) with its data arrays.

    `point_data` and `cell_data` map names to arrays of one value or one row of
    components per point or triangle; `field_data` maps names to arrays of any
    length (``TimeValue`` is the one ParaView reads as the file's time).
    """
    write_grid(path, encode_grid(points, triangles), point_data, cell_data, field_data)


def write_grid(path: str, grid: EncodedGrid, point_data: Optional[dict] = None, cell_data: Optional[dict] = None,
               field_data: Optional[dict] = None) -> None:
    """write_vtu of a mesh encoded beforehand; a data array may be given
    encoded too (encode_array under its name). The file is the one write_vtu
    writes of the same arrays.

    The elements are laid out as XML by ElementTree with a mark where each
    array's text goes, and the texts written into the marks: an array given
    unencoded is encoded a piece at a time as it is written, so that its text
    is never held whole.
    """
    slots = []
    root = ET.Element("VTKFile", type="UnstructuredGrid", version="1.0", byte_order="LittleEndian",
                      header_type="UInt64")
    ugrid = ET.SubElement(root, "UnstructuredGrid")
    if field_data:
        fd = ET.SubElement(ugrid, "FieldData")
        for name, values in field_data.items():
            values = np.atleast_1d(np.asarray(values, dtype=np.float64))
            da = ET.SubElement(fd, "DataArray", type="Float64", Name=name, NumberOfTuples=str(len(values)),
                               format="ascii")
            da.text = " ".join(repr(float(v)) for v in values)
    piece = ET.SubElement(ugrid, "Piece", NumberOfPoints=str(grid.points), NumberOfCells=str(grid.cells))
    for tag, data in (("PointData", point_data), ("CellData", cell_data)):
        if data:
            block = ET.SubElement(piece, tag)
            for name, values in data.items():
                _array(block, name, values, slots)
    points, connectivity, offsets, types = grid.arrays
    _array(ET.SubElement(piece, "Points"), None, points, slots)
    cells = ET.SubElement(piece, "Cells")
    for encoded in (connectivity, offsets, types):
        _array(cells, None, encoded, slots)
    ET.indent(root)
    skeleton = io.BytesIO()
    ET.ElementTree(root).write(skeleton, encoding="utf-8", xml_declaration=True)
    parts = skeleton.getvalue().split(_SLOT.encode("ascii"))
    if len(parts) != len(slots) + 1:
        raise ValueError("a name or field value holds a NUL character")
    with _rewritten(path) as f:
        f.write(parts[0])
        for (name, data), after in zip(slots, parts[1:]):
            for chunk in (data.text,) if isinstance(data, EncodedArray) else _base64(data):
                f.write(chunk)
            f.write(after)
        f.write(b"\n")


@contextlib.contextmanager
def _rewritten(path: str):
    """The file at `path` opened for writing from its start and cut where the
    writing ends. A file written again at the same size (a series converted
    anew) keeps its blocks: nothing is freed and allocated again."""
    with open(os.open(path, os.O_WRONLY | os.O_CREAT, 0o666), "wb") as f:
        yield f
        f.flush()
        f.truncate()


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
