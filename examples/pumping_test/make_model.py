#!/usr/bin/python3
"""Writes the input files of the pumping-test model (run it in this directory).

A confined aquifer of thickness B pumped at the rate Q by a fully penetrating
well, in the radial form (IRAD = 1): x is the radius r and y the depth within
the aquifer. The mesh is one layer of cells between the well face r = RW and
the far radius R, cut into two triangles each; the radii grow geometrically,
24 cells per decade, so that every power of ten and every half decade
(1, 3.162, 10, 31.62, ... m) is a node. The radial form integrates the flow
over 2 pi r, so a nodal flux is a total discharge: the well's -Q is shared by
the two nodes of the well face. The far nodes keep the initial head, 0, so a
head is minus the drawdown.

Units: metres and days. Only the standard library is used.
"""

import math

K = 10.0          # conductivity, m/d (the same in r and in depth)
B = 10.0          # aquifer thickness, m: transmissivity T = K B = 100 m2/d
SS = 1.0e-5       # specific storage, 1/m: storativity S = SS B = 1e-4
Q = 500.0         # pumping rate, m3/d
RW = 0.1          # well radius, m
DECADES = 6       # from RW to R = RW * 10**DECADES = 100 km
PER_DECADE = 24   # cells per decade
OBSERVED = [1.0, 3.1622776601683795, 10.0, 31.622776601683793, 100.0, 316.22776601683796]
OUTPUT_TIMES = [0.001, 0.01, 0.1, 1.0]


def main():
    cells = DECADES * PER_DECADE
    radii = [RW * 10.0 ** (k / PER_DECADE) for k in range(cells + 1)]
    n_col = cells + 1
    bottom = lambda k: k + 1           # node at radius k, y = 0
    top = lambda k: k + 1 + n_col      # node at radius k, y = B

    with open("mesh.dat", "w") as f:
        f.write(f"1 6\n{2 * n_col} {2 * cells}\n")
        for k in range(cells):
            f.write(f"{bottom(k)} {bottom(k + 1)} {top(k + 1)} 1\n")
            f.write(f"{bottom(k)} {top(k + 1)} {top(k)} 1\n")
        for y in (0.0, B):
            for r in radii:
                f.write(f"{r!r} {y!r}\n")

    def node_at(radius):
        k = min(range(n_col), key=lambda j: abs(radii[j] - radius))
        assert abs(radii[k] - radius) < 1e-9 * radius, radius
        return bottom(k)

    observed = [node_at(r) for r in OBSERVED] + [node_at(r) + n_col for r in OBSERVED]
    with open("params.dat", "w") as f:
        f.write("1\n")                                  # IPRT1: echo node lists
        f.write("0.5 0 1\n")                            # TETAF, LUMP, IRAD: Crank-Nicolson, consistent storage, radial
        f.write("500 1.0E-12\n")                        # ITMXCG, TOLCG
        f.write("1.0E-5 0.01 1.0\n")                    # DELTAT, DTMAX, TMAX (days)
        f.write("0.0 1.1\n")                            # DTMAGA, DTMAGM: steps grow by 10%
        f.write(f"1 {len(OUTPUT_TIMES)} " + " ".join(repr(t) for t in OUTPUT_TIMES) + "\n")
        f.write(f"{len(observed)}\n" + " ".join(str(n) for n in observed) + "\n")

    with open("dirichlet.dat", "w") as f:               # the far boundary keeps the initial head
        f.write(f"2\n{bottom(cells)} {top(cells)}\n0.0\n0.0 0.0\n")
    with open("neumann.dat", "w") as f:                 # the well: -Q shared by the two face nodes
        f.write(f"2\n{bottom(0)} {top(0)}\n0.0\n{-Q / 2!r} {-Q / 2!r}\n")
    with open("zones.dat", "w") as f:
        f.write(f"{K!r} {K!r} {SS!r}\n")
    with open("heads.dat", "w") as f:
        f.write("0 0\n0.0\n")
    with open("thickness.dat", "w") as f:               # the radial form needs no thickness: 1
        f.write("0 0\n1.0\n")


if __name__ == "__main__":
    main()
