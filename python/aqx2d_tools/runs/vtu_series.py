"""The results of a run as a VTU time series for ParaView.

One VTU file per distinct time level of the detailed output, each carrying
its time as field data ``TimeValue``, plus a .pvd collection that lists them
with their times. Point data: ``head``, ``drawdown`` (initial head minus
head), ``darcy_flux`` (specific discharge, volume per unit area and time, 3
components with z = 0), ``boundary_type`` (the sum of a node's kinds: 1
Dirichlet, 2 Neumann, 4 general head, 8 river, 16 drain; 0 none), and for a
model with head-dependent boundaries ``exchange_flux`` (each node's exchange
with its rivers, drains and general heads at the level's heads, volume per
time, positive into the aquifer). Cell data: ``zone``, ``conductivity_x``, ``conductivity_y``,
``storage`` (the zone's values as entered), ``thickness``, ``element_head``,
``element_darcy_flux``. Arrays whose result file the run did not write are
left out.
"""

import os
import re
from dataclasses import dataclass
from typing import Callable, Optional

import numpy as np

from ..formats.outputs import prepare_directory, remove_stale
from ..formats.vtu import encode_array, encode_grid, write_grid, write_pvd
from ..units import ELEMENT_HEADS, ELEMENT_VELOCITIES, NODAL_VELOCITIES
from .output import boundary_types, exchange_flux, read_run_output, zone_values
from .parallel import check_jobs, run_in_order

POINT_ARRAYS = ("head", "drawdown", "darcy_flux", "boundary_type", "exchange_flux")
CELL_ARRAYS = ("zone", "conductivity_x", "conductivity_y", "storage", "thickness", "element_head",
               "element_darcy_flux")


@dataclass
class VtkSettings:
    """Which run to convert and where the files go (default: DIR/vtk)."""

    directory: str
    output: Optional[str] = None
    prefix: str = "aqx2d"
    jobs: int = 1  # processes writing the levels' files


@dataclass
class VtkResult:
    """What convert wrote."""

    pvd: str
    files: list  # the VTU paths, in time order
    units: list  # the result units beside the nodal heads that gave arrays
    removed: list  # VTU files of an earlier conversion removed


def _vector3(data):
    return np.column_stack([data[:, 0], data[:, 1], np.zeros(len(data))])


def stale_pattern(prefix: str) -> str:
    """The names of the VTU files that convert writes with this prefix."""

    return re.escape(prefix) + r"_\d{4,}\.vtu"


def convert(s: VtkSettings, progress: Optional[Callable] = None) -> VtkResult:
    """Write the VTU files and the PVD of the run in the settings' directory.

    The files of an earlier conversion with the same prefix that this one does
    not write again are removed. Each level is read, converted and written on
    its own, by `s.jobs` processes at a time (the files do not depend on their
    number); the mesh and the arrays every file shares are encoded once.
    `progress`, when given, is called with the
    number of levels and returns an object whose step(detail) is called for
    each level written and finish() at the end.
    """
    check_jobs(s.jobs)
    run = read_run_output(s.directory, lazy=True)
    bar = progress(len(run.heads)) if progress is not None else None
    mesh = run.mesh
    props = zone_values(run)
    thickness = run.model.thickness
    outdir = prepare_directory(s.output or os.path.join(s.directory, "vtk"))
    grid = encode_grid(np.column_stack([mesh.x, mesh.y, np.zeros(mesh.n)]), mesh.corners())
    kinds = encode_array(boundary_types(mesh.n, run.dirichlet, run.neumann, run.model.extension), "boundary_type")
    ext = run.model.extension
    exchanges = ext is not None and ext.boundaries is not None
    initial = run.initial_heads.copy()  # the column alone, not the level's coordinates with it
    cell_fixed = {name: encode_array(values, name) for name, values in (
        ("zone", mesh.zones.astype(np.int32)), ("conductivity_x", props[:, 0]), ("conductivity_y", props[:, 1]),
        ("storage", props[:, 2]), ("thickness", thickness))}
    del props  # encoded: the levels need its text only
    times = run.times()

    def write_level(k: int) -> str:
        # the arrays of the level are made, then each encoded a piece at a time as it is written, so that
        # the level holds its arrays and a piece of text; of the nodal heads, the heads alone are converted
        head = run.heads[k].column(2)
        point_data = {"head": head, "drawdown": initial - head}
        if 41 in run.series:
            point_data["darcy_flux"] = _vector3(run.series[NODAL_VELOCITIES][k].data)
        point_data["boundary_type"] = kinds
        if exchanges:
            point_data["exchange_flux"] = exchange_flux(run.model, head, times[k])
        cell_data = dict(cell_fixed)
        if 42 in run.series:
            cell_data["element_head"] = run.series[ELEMENT_HEADS][k].data[:, 0]
        if 51 in run.series:
            cell_data["element_darcy_flux"] = _vector3(run.series[ELEMENT_VELOCITIES][k].data)
        path = os.path.join(outdir, f"{s.prefix}_{k:04d}.vtu")
        write_grid(path, grid, point_data, cell_data, {"TimeValue": [times[k]]})
        return path

    written = []
    for k, path in enumerate(run_in_order(write_level, len(run.heads), s.jobs)):
        written.append(path)
        if bar is not None:
            lev = run.heads[k]
            bar.step(f"NSTEP {lev.nstep}, TIME {lev.time:.4E}")
    if bar is not None:
        bar.finish()
    entries = [(times[k], os.path.basename(path)) for k, path in enumerate(written)]
    pvd = os.path.join(outdir, f"{s.prefix}.pvd")
    write_pvd(pvd, entries)
    removed = remove_stale(outdir, stale_pattern(s.prefix), written)
    return VtkResult(pvd=pvd, files=written, units=sorted(run.series), removed=removed)
