"""Small synthetic models for the ensemble and calibration tests, built as
Model objects: a rectangle of right triangles, a river (Dirichlet) on the
west edge, a pumping well (Neumann) inside, zones named in the names file."""

from __future__ import annotations

import numpy as np

from aqx2d_tools.model import (BoundarySeries, FileList, Group, Mesh, Model, RunParameters, row_lengths)


def rectangle_model(nx: int = 13, ny: int = 9, width: float = 1200.0, height: float = 800.0,
                    zones=(("sand", 2e-3, 2e-3), ("clay", 1e-4, 2e-3), ("silt", 5e-4, 2e-3)),
                    tmax: float = 2.0e5, deltat: float = 2.0e3, dtmagm: float = 1.3, dtmax: float = 4.0e4,
                    well_flux: float = -0.004, river_head: float = 10.0) -> Model:
    """nx x ny nodes; zone 1 everywhere but a band of zone 2 from south to
    north between the river and the well, which the water drawn by the well
    crosses, and a strip of zone 3 along the north edge east of the band."""
    xs = np.linspace(0.0, width, nx)
    ys = np.linspace(0.0, height, ny)
    X, Y = np.meshgrid(xs, ys)  # row j, column i: node j * nx + i + 1
    x, y = X.ravel(), Y.ravel()
    tris, zone = [], []
    for j in range(ny - 1):
        for i in range(nx - 1):
            a = j * nx + i + 1
            b, c, d = a + 1, a + nx + 1, a + nx
            cx, cy = (xs[i] + xs[i + 1]) / 2, (ys[j] + ys[j + 1]) / 2
            z = 1
            if len(zones) > 1 and 0.35 * width < cx < 0.5 * width:
                z = 2
            if len(zones) > 2 and cx > 0.5 * width and cy > 0.75 * height:
                z = 3
            tris += [(a, b, c), (a, c, d)]
            zone += [z, z]
    triangles = np.array(tris, dtype=np.int64)
    n1 = int(row_lengths(triangles - 1, len(x)).max())
    mesh = Mesh(nzone=len(zones), n1=n1, x=x, y=y, triangles=triangles, zones=np.array(zone, dtype=np.int64))
    river = np.array([j * nx + 1 for j in range(ny)], dtype=np.int64)
    well_i, well_j = int(round(0.75 * (nx - 1))), ny // 2
    well = np.array([well_j * nx + well_i + 1], dtype=np.int64)
    params = RunParameters(iprt1=0, tetaf=1.0, lump=1, irad=0, itmxcg=500, tolcg=1e-14, deltat=deltat,
                           dtmax=dtmax, tmax=tmax, dtmaga=0.0, dtmagm=dtmagm, iprt=1,
                           output_times=np.zeros(0), output_nodes=np.zeros(0, dtype=np.int64))
    dirichlet = BoundarySeries("dirichlet", river, np.array([0.0]), np.full((1, len(river)), river_head))
    neumann = BoundarySeries("neumann", well, np.array([0.0]), np.full((1, 1), well_flux))
    return Model(params=params, mesh=mesh,
                 kx=np.array([z[1] for z in zones]), ky=np.array([z[1] for z in zones]),
                 ss=np.array([z[2] for z in zones]), initial_heads=np.full(len(x), river_head),
                 thickness=np.ones(len(tris)), dirichlet=dirichlet, neumann=neumann,
                 heads_flags=(0, 0), thickness_flags=(0, 0), files=FileList(),
                 zone_names={k + 1: z[0] for k, z in enumerate(zones)},
                 groups=[Group("dirichlet_river", "dirichlet", river), Group("neumann_well", "neumann", well)])


def wells_of(m: Model, width: float = 1200.0, height: float = 800.0) -> dict:
    """Observation wells spread over the model (inside triangles, on an edge, at a node)."""
    return {"w_near_river": (0.1 * width, 0.55 * height), "w_clay": (0.42 * width, 0.3 * height),
            "w_north": (0.8 * width, 0.9 * height), "w_east": (0.95 * width, 0.2 * height),
            "w_well": (0.7 * width, 0.5 * height)}
