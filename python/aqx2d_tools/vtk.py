"""aqx2d-vtk: the results of a run as a VTU time series for ParaView.

One VTU file per time level of the detailed output, with the nodal head and
velocity as point data and the element head, element velocity, zone and
thickness as cell data, plus a .pvd collection that gives each file its TIME.
"""

import argparse
import os
import sys
import xml.etree.ElementTree as ET

import numpy as np

from . import __version__
from .cli import Progress, ToolError, run_command
from .fnames import read_file_list
from .model import read_mesh, read_thickness
from .results import (read_element_heads, read_element_velocities,
                      read_nodal_heads, read_nodal_velocities)

PROG = "aqx2d-vtk"


def build_parser():
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Convert the result files of an aqx2d run in DIR into one VTU file per "
        "time level and a .pvd collection (open the .pvd in ParaView as a time series).",
        epilog="Point data: head (unit 40), velocity (unit 41). Cell data: zone, thickness, "
        "element_head (unit 42), element_velocity (unit 51). Files that IPRT did not select "
        "are empty; their arrays are left out. Exit status 2 on bad input.",
    )
    p.add_argument("directory", metavar="DIR", help="model directory holding aqx2d.fnames")
    p.add_argument("-o", "--output", metavar="OUTDIR",
                   help="directory for the VTU and PVD files (default: DIR/vtk)")
    p.add_argument("--prefix", default="aqx2d", help="base name of the files (default: %(default)s)")
    p.add_argument("--progress", action="store_true",
                   help="report progress on stderr even when it is not a terminal")
    p.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return p


def _optional(path, reader, *args):
    """Levels of a result file, or [] when the file is absent or empty."""
    if not os.path.exists(path):
        return None
    return reader(path, *args)


def _same_time(a, b):
    if np.isnan(a) or np.isnan(b):
        return np.isnan(a) and np.isnan(b)
    return abs(a - b) <= 1e-4 * max(abs(a), abs(b)) + 1e-300  # headers differ in precision


def check_levels(name, path, levels, reference):
    """A result file must hold the same time levels as the nodal heads."""
    if len(levels) != len(reference):
        raise ToolError(
            f"{path}: {len(levels)} time levels, the nodal heads file has {len(reference)}; "
            f"the {name} do not belong to the same run"
        )
    for a, b in zip(levels, reference):
        if (a.nstep is not None and a.nstep != b.nstep) or not _same_time(a.time, b.time):
            raise ToolError(
                f"{path}, line {a.line}: time level (NSTEP {a.nstep}, TIME {a.time:.4E}) differs from "
                f"the nodal heads (NSTEP {b.nstep}, TIME {b.time:.4E}); the {name} do not belong to the same run"
            )


def check_coordinates(path, mesh, levels):
    """The coordinates written with the heads must be those of the mesh."""
    scale = max(float(np.max(np.abs(mesh.x))), float(np.max(np.abs(mesh.y))), 1e-300)
    for lev in levels:
        for col, coord, axis in ((0, mesh.x, "x"), (1, mesh.y, "y")):
            ok = np.isclose(lev.data[:, col], coord, rtol=2e-6, atol=1e-9 * scale)
            if not ok.all():
                i = int(np.argmin(ok))
                raise ToolError(
                    f"{path}, line {lev.line + 1 + i}: node {i + 1} has {axis} = {lev.data[i, col]:.6E}, "
                    f"the mesh has {coord[i]:.6E}; the file does not match the mesh"
                )


def distinct_levels(levels):
    """Positions of the levels to keep: a level that repeats the one before it
    (the final output right after an output time at the last step) is dropped."""
    keep = []
    for k, lev in enumerate(levels):
        if keep:
            prev = levels[keep[-1]]
            if lev.nstep == prev.nstep and _same_time(lev.time, prev.time):
                continue
        keep.append(k)
    return keep


def _vector3(data):
    return np.column_stack([data[:, 0], data[:, 1], np.zeros(len(data))])


def write_pvd(path, entries):
    """A ParaView collection of (time, file name) entries."""
    root = ET.Element("VTKFile", type="Collection", version="0.1", byte_order="LittleEndian")
    coll = ET.SubElement(root, "Collection")
    for time, fname in entries:
        ET.SubElement(coll, "DataSet", timestep=repr(float(time)), group="", part="0", file=fname)
    ET.indent(root)
    with open(path, "wb") as f:
        ET.ElementTree(root).write(f, encoding="utf-8", xml_declaration=True)
        f.write(b"\n")


def convert(directory, output=None, prefix="aqx2d", progress=False):
    """Write the VTU files and the PVD of the run in `directory`; returns the PVD path."""
    import meshio

    fs = read_file_list(directory)
    mesh = read_mesh(fs.path(8), fs.role(8))
    thickness = read_thickness(fs.path(13), mesh.nt, fs.role(13))

    heads_path = fs.path(40)
    if not os.path.exists(heads_path):
        raise ToolError(f"{heads_path}: no nodal heads file; run aqx2d in {directory} first")
    heads = read_nodal_heads(heads_path, mesh.n)
    if not heads:
        raise ToolError(f"{heads_path}: no time levels (IPRT 0 writes no results; set IPRT to 1 or more)")
    check_coordinates(heads_path, mesh, heads)

    series = {}
    for unit, name, reader, count in ((41, "nodal velocities", read_nodal_velocities, mesh.n),
                                      (42, "element heads", read_element_heads, mesh.nt),
                                      (51, "element velocities", read_element_velocities, mesh.nt)):
        levels = _optional(fs.path(unit), reader, count)
        if levels:
            check_levels(name, fs.path(unit), levels, heads)
            series[unit] = levels

    outdir = output or os.path.join(directory, "vtk")
    os.makedirs(outdir, exist_ok=True)
    points = np.column_stack([mesh.x, mesh.y, np.zeros(mesh.n)])
    cells = [("triangle", mesh.corners().astype(np.int64))]
    keep = distinct_levels(heads)
    # the element velocity headers carry the time to seven digits, the others to five
    times = [lev.time for lev in series[51]] if 51 in series else [lev.time for lev in heads]
    bar = Progress(PROG, "time level", len(keep), forced=progress)
    entries = []
    for out_index, k in enumerate(keep):
        point_data = {"head": heads[k].data[:, 2]}
        cell_data = {"zone": [mesh.zones.astype(np.int32)], "thickness": [thickness]}
        if 41 in series:
            point_data["velocity"] = _vector3(series[41][k].data)
        if 42 in series:
            cell_data["element_head"] = [series[42][k].data[:, 0]]
        if 51 in series:
            cell_data["element_velocity"] = [_vector3(series[51][k].data)]
        fname = f"{prefix}_{out_index:04d}.vtu"
        meshio.write(os.path.join(outdir, fname),
                     meshio.Mesh(points, cells, point_data=point_data, cell_data=cell_data),
                     file_format="vtu")
        entries.append((times[k], fname))
        bar.step(f"NSTEP {heads[k].nstep}, TIME {heads[k].time:.4E}")
    bar.finish()
    pvd = os.path.join(outdir, f"{prefix}.pvd")
    write_pvd(pvd, entries)
    return pvd, len(entries), sorted(series)


def _body(argv):
    args = build_parser().parse_args(argv)
    pvd, count, units = convert(args.directory, args.output, args.prefix, args.progress)
    extra = ", ".join(f"unit {u}" for u in units) or "none"
    print(f"{PROG}: wrote {count} time levels to {pvd} (nodal heads; also {extra})")


def main(argv=None):
    return run_command(PROG, _body, argv)


if __name__ == "__main__":
    sys.exit(main())
