#!/usr/bin/python3
"""Compares the drawdowns of a pumping-test run with the Theis solution.

Run it in this directory after the model has run (it reads heads.out):

    /usr/bin/python3 theis.py

Theis: s = Q / (4 pi T) W(u), u = r^2 S / (4 T t), W the exponential integral
E1. For every block of heads.out after the initial one it prints, at the
observation radii, the simulated drawdowns (minus the heads) at the bottom
and the top of the aquifer and their mean, which a fully screened
observation well sees, the Theis drawdown at the block's own time, and the
relative difference of the mean (left out
where the Theis drawdown is below 1 mm, ahead of the cone), then the largest
difference where u <= 1.
"""

import math
import re
import sys

import numpy as np
from scipy.special import exp1

Q = 500.0         # m3/d
T = 100.0         # m2/d (K = 10 m/d times B = 10 m)
S = 1.0e-4        # specific storage 1e-5 /m times B = 10 m
RADII = [1.0, 3.1622776601683795, 10.0, 31.622776601683793, 100.0, 316.22776601683796]


def theis(r, t):
    u = r * r * S / (4.0 * T * t)
    return Q / (4.0 * math.pi * T) * exp1(u), u


def real(field):
    """A written real; exponents of three digits stand without the letter E."""
    return float(re.sub(r"(\d)([-+])(\d{3})$", r"\1E\2\3", field.strip()))


def blocks(path):
    """(nstep, time, array of x, y, h) for each block of a nodal-head file."""
    with open(path) as f:
        lines = f.read().splitlines()
    out, k = [], 0
    while k < len(lines):
        header = lines[k]
        nstep, time = int(header[0:6]), float(header[6:18])
        rows = []
        k += 1
        while k < len(lines) and not lines[k].endswith("NSTEP   TIME"):
            rows.append([real(lines[k][j:j + 15]) for j in (0, 15, 30)])
            k += 1
        out.append((nstep, time, np.array(rows)))
    return out


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "heads.out"
    levels = blocks(path)
    worst = 0.0
    print("| step | time (d) | r (m) | u | s at y = 0 (m) | s at y = B (m) | mean s (m) | Theis s (m) | difference |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    seen = set()
    for nstep, time, data in levels:
        if nstep == 0 or (nstep, time) in seen:
            continue
        seen.add((nstep, time))
        for r in RADII:
            rows = data[np.abs(data[:, 0] - r) < 1e-6 * r]
            s_bottom, s_top = -rows[rows[:, 1] == 0.0][0, 2], -rows[rows[:, 1] > 0.0][0, 2]
            s_sim = 0.5 * (s_bottom + s_top)
            s_theis, u = theis(r, time)
            diff = (s_sim - s_theis) / s_theis
            if u <= 1.0:
                worst = max(worst, abs(diff))
            shown = f"{100 * diff:+.2f}%" if s_theis >= 0.001 else "-"
            print(f"| {nstep} | {time:.4g} | {r:.4g} | {u:.3g} | {s_bottom:.4f} | {s_top:.4f} | {s_sim:.4f} "
                  f"| {s_theis:.4f} | {shown} |")
    print(f"\nlargest relative difference where u <= 1: {100 * worst:.2f}%")


if __name__ == "__main__":
    main()
