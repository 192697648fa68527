"""What a run left in its model directory, read back and checked for drawing
and conversion: the model (read whole, names included) and the time levels of
the result files.

Every result file must hold the levels of the nodal heads file, and the
coordinates written with the heads must be those of the mesh; a level that
repeats the one before it (the final output right after an output time at
the last step) is kept out.
"""

import os
from dataclasses import dataclass, field
import numpy as np

from ..errors import ToolError
from ..formats.file_list import FileSet, read_file_list
from ..formats.results import (Level, open_element_heads, open_element_velocities, open_nodal_heads,
                               open_nodal_velocities)
from ..model.data import Mesh
from ..model.model import Model
from ..units import DIRICHLET_NODES, ELEMENT_HEADS, ELEMENT_VELOCITIES, MESH, NEUMANN_NODES, NODAL_HEADS, \
    NODAL_VELOCITIES

STEADY_NSTEP = -1  # the step number of every record of a steady-state run

OPTIONAL_UNITS = ((NODAL_VELOCITIES, "nodal velocities", open_nodal_velocities, "n"),
                  (ELEMENT_HEADS, "element heads", open_element_heads, "nt"),
                  (ELEMENT_VELOCITIES, "element velocities", open_element_velocities, "nt"))


def _same_time(a: float, b: float) -> bool:
    if np.isnan(a) or np.isnan(b):
        return bool(np.isnan(a) and np.isnan(b))
    return abs(a - b) <= 1e-4 * max(abs(a), abs(b)) + 1e-300  # headers differ in precision


def check_levels(name: str, path: str, levels: list, reference: list) -> None:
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


def check_coordinates(path: str, mesh: Mesh, levels: list) -> None:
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


def distinct_levels(levels: list) -> list:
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


def boundary_types(n: int, dirichlet: np.ndarray, neumann: np.ndarray, extension=None) -> np.ndarray:
    """Per node, the sum of its kinds: 1 Dirichlet, 2 Neumann, and with the
    extension's head-dependent entries 4 general head, 8 river, 16 drain
    (0 none; 3 a node both Dirichlet and Neumann, 9 a Dirichlet river node)."""
    kind = np.zeros(n, dtype=np.int32)
    kind[np.asarray(dirichlet, dtype=np.int64) - 1] |= 1
    kind[np.asarray(neumann, dtype=np.int64) - 1] |= 2
    hd = extension.boundaries if extension is not None else None
    if hd is not None:
        for number, bit in ((1, 4), (2, 8), (3, 16)):
            kind[hd.nodes[hd.kinds == number] - 1] |= bit
    return kind


def series_at(times: np.ndarray, values: np.ndarray, t: float, steady: bool = False) -> np.ndarray:
    """The values of a boundary series at time t, by the series' rules: linear
    between records, an implicit record of zeros at time 0 before the first,
    the last values held after the last record; a steady run takes the first."""
    if steady or len(times) == 0:
        return values[0] if len(times) else np.zeros(values.shape[1])
    tt = np.concatenate([[0.0], times]) if times[0] > 0 else times
    vv = np.vstack([np.zeros((1, values.shape[1])), values]) if times[0] > 0 else values
    if t >= tt[-1]:
        return vv[-1]
    if t <= tt[0]:
        return vv[0]
    k = int(np.searchsorted(tt, t, side="right"))
    w = (t - tt[k - 1]) / (tt[k] - tt[k - 1])
    return vv[k - 1] + w * (vv[k] - vv[k - 1])


def exchange_flux(model: Model, heads: np.ndarray, t: float) -> np.ndarray:
    """Per node, the head-dependent exchange at heads ``heads`` and time t
    (area times length per time, positive into the aquifer): general head
    C (s - h); river C (s - h) above its bottom, C (s - bottom) at or below;
    drain C (s - h) while h is above s, else 0. A Dirichlet node exchanges
    nothing through its entries (its prescribed head holds)."""
    q = np.zeros(model.n)
    hd = model.extension.boundaries if model.extension is not None else None
    if hd is None or hd.count == 0:
        return q
    s = series_at(hd.times, hd.values, t, model.params.steady)
    h = heads[hd.nodes - 1]
    flow = hd.conductance * (s - h)
    river = hd.kinds == 2
    flow[river] = np.where(h[river] > hd.bottom[river], flow[river], hd.conductance[river] * (s[river] - hd.bottom[river]))
    drain = hd.kinds == 3
    flow[drain] = np.where(h[drain] > s[drain], flow[drain], 0.0)
    flow[np.isin(hd.nodes, model.dirichlet.nodes)] = 0.0
    np.add.at(q, hd.nodes - 1, flow)
    return q


@dataclass
class RunOutput:
    """The model and the distinct time levels of a run."""

    directory: str
    files: FileSet
    model: Model
    heads: list  # [Level] of the nodal heads, repeats dropped
    series: dict = field(default_factory=dict)  # unit -> [Level] aligned with `heads`

    @property
    def mesh(self) -> Mesh:
        """The mesh of the model."""
        return self.model.mesh

    @property
    def dirichlet(self) -> np.ndarray:
        """The Dirichlet node numbers."""
        return self.model.dirichlet.nodes

    @property
    def neumann(self) -> np.ndarray:
        """The Neumann node numbers."""
        return self.model.neumann.nodes

    @property
    def zone_names(self) -> dict:
        """Zone number -> name, for the zones the names file names."""
        return self.model.zone_names

    @property
    def radial(self) -> bool:
        """IRAD = 1: the axisymmetric form, x the radius."""
        return self.model.params.irad == 1

    @property
    def initial_heads(self) -> np.ndarray:
        """The heads of the first level (the initial heads as read)."""
        return self.heads[0].data[:, 2]

    @property
    def steady(self) -> bool:
        """True for a steady-state run (its levels after the first carry NSTEP -1)."""
        return any(lev.nstep == STEADY_NSTEP for lev in self.heads)

    def times(self) -> list:
        """Time of each level, to seven digits when the element velocities carry it."""
        source = self.series.get(ELEMENT_VELOCITIES, self.heads)
        return [lev.time for lev in source]


def read_run_output(directory: str, optional_units: tuple = (NODAL_VELOCITIES, ELEMENT_HEADS, ELEMENT_VELOCITIES),
                    allow_empty: bool = False, lazy: bool = False) -> RunOutput:
    """The mesh, the nodal heads and the result files of `optional_units` of a run.

    With `lazy`, the levels' values stay in the files: each level is read
    (and its coordinates checked) when its data is asked for, so that a
    caller going level by level holds one at a time.

    Raises ToolError when the run has not been made (no nodal heads file), when
    it wrote no time level (unless `allow_empty`) or when a file does not
    belong to the mesh or to the same run.
    """
    fs = read_file_list(directory)
    model = Model.read(directory)
    mesh = model.mesh
    heads_path = fs.path(NODAL_HEADS)
    if not os.path.exists(heads_path):
        raise ToolError(f"{heads_path}: no nodal heads file; run aqx2d in {directory} first")
    heads_file = open_nodal_heads(heads_path, mesh.n)
    if lazy:
        heads = heads_file.lazy_levels(check=lambda lev: check_coordinates(heads_path, mesh, [lev]),
                                       check_columns=range(0, 2))
    else:
        heads = heads_file.levels()
    if not heads and not allow_empty:
        raise ToolError(f"{heads_path}: no time levels (IPRT 0 writes no results; set IPRT to 1 or more)")
    if not lazy:
        check_coordinates(heads_path, mesh, heads)
    keep = distinct_levels(heads)
    series = {}
    counts = {"n": mesh.n, "nt": mesh.nt}
    for unit, name, opener, count in OPTIONAL_UNITS:
        if unit not in optional_units or not os.path.exists(fs.path(unit)):
            continue
        opened = opener(fs.path(unit), counts[count])
        levels = opened.lazy_levels() if lazy else opened.levels()
        if levels:
            check_levels(name, fs.path(unit), levels, heads)
            series[unit] = [levels[k] for k in keep]
    for label, nodes in (("Dirichlet", model.dirichlet.nodes), ("Neumann", model.neumann.nodes)):
        if len(nodes) and (nodes.min() < 1 or nodes.max() > mesh.n):
            unit = DIRICHLET_NODES if label == "Dirichlet" else NEUMANN_NODES
            raise ToolError(f"{fs.path(unit)}: the {label} node list names a node "
                            f"outside 1..{mesh.n}")
    return RunOutput(directory=directory, files=fs, model=model, heads=[heads[k] for k in keep], series=series)


def zone_values(run: RunOutput) -> np.ndarray:
    """Per triangle: KX, KY, S of its zone, as an (NT, 3) array."""
    props = np.column_stack([run.model.kx, run.model.ky, run.model.ss])
    zones = run.mesh.zones
    bad = np.nonzero((zones < 1) | (zones > len(props)))[0]
    if len(bad):
        e = int(bad[0])
        raise ToolError(f"{run.files.path(MESH)}: triangle {e + 1} is in zone {int(zones[e])}, "
                        f"outside 1..NZONE = {len(props)}")
    return props[zones - 1]


__all__ = ["RunOutput", "read_run_output", "check_levels", "check_coordinates", "distinct_levels",
           "boundary_types", "zone_values", "Level"]
