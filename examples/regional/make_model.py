#!/usr/bin/python3
"""Writes the input files of the regional model (run it in this directory).

A valley aquifer 6 km (x) by 4 km (y) on a grid of 100 m squares, each cut
into two triangles: 61 x 41 = 2501 nodes, 4800 triangles. A river runs along
the west edge (x = 0): its nodes are Dirichlet nodes whose stage falls 0.5 m
per km southwards and swings 1.5 m over the year. Water enters through the
east edge from the uplands (Neumann fluxes), and three wells pump on a
schedule (Neumann series; a well node is listed a second time when it also
carries edge inflow). The north and south edges are closed.

Four zones, chosen by each triangle's centroid: sand, a gravel channel along
the river, a silty block in the south-east and an anisotropic clay lens. The
layer thickness grows from 30 m in the south to 40 m in the north. In the
plane form the zone storage value multiplies the area alone, so it acts as
the layer's storage coefficient (here a specific yield).

Units: metres and days. Only the standard library is used. Options:
--nx NX --ny NY set the number of nodes along x and y (the spacing follows);
--steps N runs N steps of 1 day instead of the year's growing steps, and
--every-step asks for the detailed output at every step (both for timing).
"""

import argparse
import math

LX, LY = 6000.0, 4000.0
ZONES = [  # Kx, Ky (m/d), storage coefficient
    (20.0, 20.0, 0.10),   # 1 sand
    (80.0, 80.0, 0.15),   # 2 gravel channel along the river
    (2.0, 2.0, 0.05),     # 3 silty block
    (0.1, 0.05, 0.02),    # 4 clay lens
]
EAST_INFLOW = 0.5  # m3/d per metre of the east edge
WELLS = [  # x, y, [(time, rate m3/d), ...], rates negative for pumping
    (2000.0, 2000.0, [(0.0, 0.0), (59.999, 0.0), (60.0, -3000.0), (239.999, -3000.0), (240.0, 0.0)]),
    (3000.0, 1000.0, [(0.0, -1500.0)]),
    (4500.0, 3000.0, [(0.0, 0.0), (119.999, 0.0), (120.0, -2500.0)]),
]
OBSERVED = [(2000.0, 2000.0), (3000.0, 1000.0), (4500.0, 3000.0), (1000.0, 2000.0), (3500.0, 2500.0),
            (6000.0, 2000.0)]


def zone_of(x, y):
    if (x - 3500.0) ** 2 + (y - 2500.0) ** 2 < 500.0 ** 2:
        return 4
    if x < 800.0:
        return 2
    if x > 4000.0 and y < 1500.0:
        return 3
    return 1


def stage(y, t):
    return 100.0 - 0.0005 * (LY - y) + 1.5 * math.sin(2.0 * math.pi * t / 365.0)


def schedule_times():
    times = {30.4 * m for m in range(13)}
    for _, _, series in WELLS:
        times |= {t for t, _ in series}
    return sorted(t for t in times if t <= 365.0)


def rate_at(series, t):
    """The well's rate at time t, linear between its records, constant after."""
    if t <= series[0][0]:
        return series[0][1]
    for (t0, q0), (t1, q1) in zip(series, series[1:]):
        if t <= t1:
            return q0 + (q1 - q0) * (t - t0) / (t1 - t0)
    return series[-1][1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nx", type=int, default=61)
    ap.add_argument("--ny", type=int, default=41)
    ap.add_argument("--steps", type=int, default=0)
    ap.add_argument("--every-step", action="store_true")
    args = ap.parse_args()
    nx, ny = args.nx, args.ny
    dx, dy = LX / (nx - 1), LY / (ny - 1)
    node = lambda i, j: j * nx + i + 1  # i along x, j along y, numbered row by row
    xy = [(i * dx, j * dy) for j in range(ny) for i in range(nx)]

    triangles = []
    for j in range(ny - 1):
        for i in range(nx - 1):
            a, b, c, d = node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)
            for tri in ((a, b, c), (a, c, d)):
                cx = sum(xy[n - 1][0] for n in tri) / 3.0
                cy = sum(xy[n - 1][1] for n in tri) / 3.0
                triangles.append((*tri, zone_of(cx, cy)))
    with open("mesh.dat", "w") as f:
        f.write(f"{len(ZONES)} 6\n{nx * ny} {len(triangles)}\n")
        f.writelines(f"{a} {b} {c} {z}\n" for a, b, c, z in triangles)
        f.writelines(f"{x:.6g} {y:.6g}\n" for x, y in xy)
    with open("zones.dat", "w") as f:
        f.writelines(f"{kx} {ky} {s}\n" for kx, ky, s in ZONES)
    with open("thickness.dat", "w") as f:
        f.write("1 0\n")
        for a, b, c, _ in triangles:
            cy = sum(xy[n - 1][1] for n in (a, b, c)) / 3.0
            f.write(f"{30.0 + 10.0 * cy / LY:.4f}\n")
    with open("heads.dat", "w") as f:  # a plane rising eastwards from the mean river stage
        f.write("1 0\n")
        f.writelines(f"{stage(y, 0.0) + 0.0004 * x:.4f}\n" for x, y in xy)

    river = [node(0, j) for j in range(ny)]
    with open("dirichlet.dat", "w") as f:
        f.write(f"{len(river)}\n" + " ".join(map(str, river)) + "\n")
        for m in range(13):
            t = 30.4 * m
            f.write(f"{t:.1f}\n" + " ".join(f"{stage(j * dy, t):.4f}" for j in range(ny)) + "\n")

    east = [node(nx - 1, j) for j in range(ny)]
    east_q = [EAST_INFLOW * dy * (0.5 if j in (0, ny - 1) else 1.0) for j in range(ny)]
    wells = [node(round(x / dx), round(y / dy)) for x, y, _ in WELLS]
    with open("neumann.dat", "w") as f:
        f.write(f"{len(east) + len(wells)}\n" + " ".join(map(str, east + wells)) + "\n")
        for t in schedule_times():
            values = east_q + [rate_at(series, t) for _, _, series in WELLS]
            f.write(f"{t:.3f}\n" + " ".join(f"{v:.6g}" for v in values) + "\n")

    observed = [node(round(x / dx), round(y / dy)) for x, y in OBSERVED]
    with open("params.dat", "w") as f:
        f.write("1\n")                        # IPRT1: echo node lists
        f.write("1.0 1 0\n")                  # TETAF, LUMP, IRAD: backward Euler, lumped storage, plane
        f.write("400 1.0E-10\n")              # ITMXCG, TOLCG
        if args.steps > 0:
            f.write(f"1.0 1.0 {args.steps}.0\n0.0 1.0\n")
            times = [float(k) for k in range(1, args.steps + 1)] if args.every_step else []
        else:
            f.write("0.5 5.0 365.0\n0.0 1.2\n")  # DELTAT, DTMAX, TMAX; DTMAGA, DTMAGM
            times = [30.0, 90.0, 180.0, 270.0, 365.0]
        f.write(f"4 {len(times)}\n" + "".join(f"{t:g}\n" for t in times))
        f.write(f"{len(observed)}\n" + " ".join(map(str, observed)) + "\n")


if __name__ == "__main__":
    main()
