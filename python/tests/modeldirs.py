"""Model directories for the tests: a file list over named texts, and small
meshes whose numbers are easy to work by hand."""

import os

# File names in the order of the file list; the last is the step log (flag 0).
FILE_ORDER = ["params.dat", "mesh.dat", "dirichlet.dat", "neumann.dat", "zones.dat", "heads.dat",
              "thickness.dat", "listing.out", "grid.out", "balance.out", "flux.out", "heads.out",
              "velocities.out", "element_heads.out", "element_velocities.out", "spare.out", "steps.out"]


def write_dir(path, files, flag=0, names=FILE_ORDER):
    """Write the file list and the given files (name -> text, written byte for byte as Latin-1)."""
    os.makedirs(path, exist_ok=True)
    listed = names if flag == 0 else names[:16]
    with open(os.path.join(path, "aqx2d.fnames"), "wb") as f:
        f.write((f"{flag:6d}\n" + "".join(n + "\n" for n in listed)).encode("latin-1"))
    for name, text in files.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(text.encode("latin-1"))
    return path


def params(deltat=1.0, dtmax=1.0, tmax=3.0, dtmaga=0.0, dtmagm=1.0, iprt=1, times=(), nodes=(), iprt1=0,
           tetaf=1.0):
    lines = [f"{iprt1}", f"{tetaf!r} 1 0", "200 1e-13", f"{deltat!r} {dtmax!r} {tmax!r}", f"{dtmaga!r} {dtmagm!r}",
             f"{iprt} {len(times)} " + " ".join(repr(t) for t in times), f"{len(nodes)}"]
    if nodes:
        lines.append(" ".join(map(str, nodes)))
    return "\n".join(lines) + "\n"


# The square of side 2 cut along its diagonal from node 1 to node 3:
#   4 (0,2) ---- 3 (2,2)
#   |          / |
#   |   2    /   |
#   |      /  1  |
#   1 (0,0) ---- 2 (2,0)
SQUARE_MESH = "1 4\n4 2\n1 2 3 1\n1 3 4 1\n0 0  2 0  2 2  0 2\n"


def square_model(**kw):
    """The square with the head held at node 1 and a flux taken out at node 3."""
    return {
        "params.dat": params(**kw),
        "mesh.dat": SQUARE_MESH,
        "dirichlet.dat": "1\n1\n0.0\n10.0\n",
        "neumann.dat": "1\n3\n0.0\n-1.0\n",
        "zones.dat": "1.0 1.0 0.1\n",
        "heads.dat": "0 0\n10.0\n",
        "thickness.dat": "0 0\n1.0\n",
    }


def grid_mesh(nx, ny, dx=1.0, dy=1.0, zone_of=lambda i, j: 1):
    """A grid of nx x ny nodes numbered row by row, each cell cut into two triangles."""
    node = lambda i, j: j * nx + i + 1
    tris = []
    for j in range(ny - 1):
        for i in range(nx - 1):
            z = zone_of(i, j)
            tris.append((node(i, j), node(i + 1, j), node(i + 1, j + 1), z))
            tris.append((node(i, j), node(i + 1, j + 1), node(i, j + 1), z))
    coords = [(i * dx, j * dy) for j in range(ny) for i in range(nx)]
    return tris, coords
