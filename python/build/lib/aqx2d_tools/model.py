"""Model input files read back by the tools: the mesh (unit 8), the layer
thickness (unit 13) and the Dirichlet and Neumann node lists (units 9, 10).

Arrays here are numpy arrays indexed from 0; node numbers stored in them
(triangle corners, node lists) are the simulator's, counted from 1.
"""

from dataclasses import dataclass

import numpy as np

from .cli import ToolError
from .freeformat import FreeFormatReader


@dataclass
class Mesh:
    nzone: int
    n1: int
    x: np.ndarray  # (N,) node coordinates
    y: np.ndarray
    triangles: np.ndarray  # (NT, 3) node numbers from 1
    zones: np.ndarray  # (NT,) zone numbers from 1

    @property
    def n(self):
        return len(self.x)

    @property
    def nt(self):
        return len(self.zones)

    def corners(self):
        """Triangle corners as 0-based node indices."""
        return self.triangles - 1


def read_mesh(path, name="mesh file"):
    """Read a unit-8 mesh: NZONE N1 / N NT / the triangles / the coordinates.

    Checks what the tools rely on: positive counts, node numbers in 1..N.
    """
    r = FreeFormatReader(path, name)
    nzone, n1 = r.read_ints(2, "NZONE, N1")
    n, nt = r.read_ints(2, "N, NT")
    if n <= 0 or nt <= 0:
        raise ToolError(f"{name} {path}: N = {n} and NT = {nt}; both must be positive")
    if n > 10_000_000 or nt > 10_000_000:
        raise ToolError(f"{name} {path}: N = {n}, NT = {nt} is beyond any mesh the simulator takes")
    el = np.array(r.read_ints(4 * nt, "the triangles"), dtype=np.int64).reshape(nt, 4)
    xy = np.array(r.read_reals(2 * n, "the node coordinates"), dtype=np.float64).reshape(n, 2)
    tri = el[:, :3]
    bad = np.nonzero((tri < 1) | (tri > n))
    if len(bad[0]):
        e = int(bad[0][0])
        raise ToolError(f"{name} {path}: triangle {e + 1} lists node {int(tri[e, bad[1][0]])}, outside 1..{n}")
    return Mesh(nzone=nzone, n1=n1, x=xy[:, 0].copy(), y=xy[:, 1].copy(),
                triangles=tri.copy(), zones=el[:, 3].copy())


def read_thickness(path, nt, name="thickness file"):
    """Layer thickness per triangle (NT values), uniform or one per triangle."""
    r = FreeFormatReader(path, name)
    per_element, _echo = r.read_ints(2, "THICKNESS_PER_ELEMENT, ECHO_THICKNESS")
    if per_element == 0:
        return np.full(nt, r.read_reals(1, "the uniform thickness")[0])
    return np.array(r.read_reals(nt, "the thickness of each triangle"))


def read_node_list(path, name, count_name):
    """The node numbers at the top of a boundary file (unit 9 or 10)."""
    r = FreeFormatReader(path, name)
    (count,) = r.read_ints(1, count_name)
    if count < 0:
        raise ToolError(f"{name} {path}: {count_name} = {count} is negative")
    if count == 0:
        return np.zeros(0, dtype=np.int64)
    return np.array(r.read_ints(count, "the node numbers"), dtype=np.int64)
