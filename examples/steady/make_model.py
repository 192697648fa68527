#!/usr/bin/python3
"""Writes the input files of the steady model (run it in this directory).

A strip of aquifer 2000 m long (x) and 500 m wide (y) between two rivers,
fed by a uniform recharge R. The rivers hold the heads H0 at x = 0 and HL at
x = L (Dirichlet nodes); the long sides are closed. The recharge enters as
Neumann fluxes, R times each node's share of the area (a third of every
triangle around it), at every node that is not a river node. An initial step
of 1.0E10 makes the run one steady-state solve.

The exact heads depend on x alone:
    h(x) = H0 + (HL - H0) x / L + R x (L - x) / (2 T),   T = K b.
On this grid of right triangles they are also the discrete solution, so the
heads match them to the solver's tolerance (check.py compares).

Units: metres and days. Only the standard library is used.
"""

L, W = 2000.0, 500.0
NX, NY = 41, 11          # nodes along x and y: 50 m squares, two triangles each
K, B = 10.0, 20.0        # conductivity (m/d) and thickness (m): T = 200 m2/d
R = 0.001                # recharge, m/d
H0, HL = 50.0, 45.0      # river heads, m


def main():
    dx, dy = L / (NX - 1), W / (NY - 1)
    node = lambda i, j: j * NX + i + 1
    xy = [(i * dx, j * dy) for j in range(NY) for i in range(NX)]
    triangles = []
    for j in range(NY - 1):
        for i in range(NX - 1):
            a, b, c, d = node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)
            triangles += [(a, b, c), (a, c, d)]
    share = [0.0] * (NX * NY)
    for tri in triangles:
        (x1, y1), (x2, y2), (x3, y3) = (xy[n - 1] for n in tri)
        area = abs((x2 - x1) * (y3 - y1) - (x3 - x1) * (y2 - y1)) / 2.0
        for n in tri:
            share[n - 1] += area / 3.0

    with open("mesh.dat", "w") as f:
        f.write(f"1 6\n{NX * NY} {len(triangles)}\n")
        f.writelines(f"{a} {b} {c} 1\n" for a, b, c in triangles)
        f.writelines(f"{x:g} {y:g}\n" for x, y in xy)
    west = [node(0, j) for j in range(NY)]
    east = [node(NX - 1, j) for j in range(NY)]
    with open("dirichlet.dat", "w") as f:
        f.write(f"{2 * NY}\n" + " ".join(map(str, west + east)) + "\n")
        f.write("0.0\n" + " ".join([f"{H0:g}"] * NY + [f"{HL:g}"] * NY) + "\n")
    inner = [n for n in range(1, NX * NY + 1) if n not in west and n not in east]
    with open("neumann.dat", "w") as f:
        f.write(f"{len(inner)}\n" + " ".join(map(str, inner)) + "\n")
        f.write("0.0\n" + " ".join(f"{R * share[n - 1]:.10g}" for n in inner) + "\n")
    with open("zones.dat", "w") as f:
        f.write(f"{K:g} {K:g} 1.0E-4\n")
    with open("heads.dat", "w") as f:
        f.write(f"0 0\n{(H0 + HL) / 2:g}\n")
    with open("thickness.dat", "w") as f:
        f.write(f"0 0\n{B:g}\n")
    mid = [node(i, NY // 2) for i in (0, 5, 10, 20, 30, 40)]
    with open("params.dat", "w") as f:
        f.write("2\n")                        # IPRT1: echo nodes, zones and uniform values
        f.write("1.0 1 0\n")                  # TETAF, LUMP, IRAD
        f.write("500 1.0E-12\n")              # ITMXCG, TOLCG
        f.write("1.0E10 1.0E10 1.0\n")        # DELTAT >= 1.0E10: steady state
        f.write("0.0 1.0\n")                  # DTMAGA, DTMAGM
        f.write("3 0\n")                      # IPRT: heads, element heads, velocities; no output times
        f.write(f"{len(mid)}\n" + " ".join(map(str, mid)) + "\n")


if __name__ == "__main__":
    main()
