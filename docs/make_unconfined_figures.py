#!/usr/bin/python3
"""Runs the built simulator on the models of the exact-solution tests of the
unconfined layers and draws the exact against the computed results into
docs/unconfined_*.png; prints the errors and the observed orders.

    AQX2D=build/aqx2d /usr/bin/python3 docs/make_unconfined_figures.py

For the Dupuit strip it also solves the same meshes with a second rule for
the saturated thickness, the mean over each edge's two nodes (a small
Picard loop over scipy's sparse solver here, not in the simulator), and with
the simulator's own rule, the mean over a triangle's three nodes, as a check
that the two solvers agree. Needs Debian's python3 with numpy, scipy and
matplotlib.
"""
from __future__ import annotations

import atexit
import math
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from scipy.sparse import coo_matrix  # noqa: E402
from scipy.sparse.linalg import spsolve  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
AQX2D = str(Path(os.environ.get("AQX2D", str(ROOT / "build" / "aqx2d"))).resolve())
WORK = Path(tempfile.mkdtemp(prefix="aqx2d-figures-"))
DOCS = ROOT / "docs"
FILE_LIST = ["params.dat", "mesh.dat", "dirichlet.dat", "neumann.dat", "zones.dat", "heads.dat",
             "thickness.dat", "listing.out", "grid.out", "balance.out", "flux.out", "heads.out",
             "velocities.out", "element_heads.out", "element_velocities.out", "spare.out", "steps.out"]


def params(deltat=1.0e10, dtmax=1.0, tmax=1.0, teta=1.0, times=()) -> str:
    line = f"1 {len(times)}" + "".join(f" {t!r}" for t in times)
    return f"0\n{teta} 1 0\n4000 1e-14\n{deltat} {dtmax} {tmax}\n0.0 1.0\n{line}\n0\n"


def series(nodes: list[int], records: list[tuple[float, list[float]]], with_count: bool = True) -> str:
    text = ""
    if with_count:
        text = f"{len(nodes)}\n" + (" ".join(map(str, nodes)) + "\n" if nodes else "")
    for t, values in records:
        text += f"{t!r}\n" + " ".join(repr(v) for v in values) + "\n"
    return text


def run_model(files: dict[str, str]) -> Path:
    """Writes the model into a fresh directory, runs it there and returns the directory."""
    d = Path(tempfile.mkdtemp(dir=WORK))
    (d / "aqx2d.fnames").write_text("     0\n" + "\n".join(FILE_LIST) + "\n")
    for name, text in files.items():
        (d / name).write_text(text)
    done = subprocess.run([AQX2D], cwd=d, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"make_unconfined_figures.py: a run ended with status {done.returncode}: {done.stderr}")
    return d


def last_heads(d: Path, n: int) -> np.ndarray:
    lines = (d / "heads.out").read_text().splitlines()
    return np.array([float(lines[len(lines) - n + k].split()[2]) for k in range(n)])


def budget(d: Path) -> dict[str, np.ndarray]:
    lines = (d / "budget.out").read_text().splitlines()
    names = lines[0].split()
    rows = np.array([[float(v) for v in line.split()] for line in lines[1:]])
    return {name: rows[:, k] for k, name in enumerate(names)}


def mesh_text(xy: np.ndarray, tris: list[tuple[int, int, int]], n1: int = 10) -> str:
    text = f"1 {n1}\n{len(xy)} {len(tris)}\n" + "".join(f"{a} {b} {c} 1\n" for a, b, c in tris)
    return text + "".join(f"{x!r} {y!r}\n" for x, y in xy)


# ---- The Dupuit strip: L = 100, h1 = 10, h2 = 8, K = 10, R = 0.1 (R L^2 / (K h1^2) = 1), bottom 0.
L, H1, H2, K, R = 100.0, 10.0, 8.0, 10.0, 0.1


def dupuit(x):
    return np.sqrt(H1 ** 2 + (H2 ** 2 - H1 ** 2) * x / L + R * x * (L - x) / K)


def strip(columns: int, rows: int, width: float, jitter: float):
    """Nodes (row-major), counterclockwise triangles, the end nodes; interior nodes moved along x by up to
    `jitter` of the spacing (a fixed pseudo-random pattern), so that the triangles are not all alike."""
    rng = np.random.default_rng(20)
    dx = L / (columns - 1)
    xy = []
    for r in range(rows):
        for c in range(columns):
            shift = jitter * dx * rng.uniform(-1.0, 1.0) if 0 < c < columns - 1 else 0.0
            xy.append((c * dx + shift, width * r / (rows - 1)))
    node = lambda c, r: r * columns + c + 1  # noqa: E731
    tris = []
    for r in range(rows - 1):
        for c in range(columns - 1):
            tris += [(node(c, r), node(c + 1, r), node(c + 1, r + 1)), (node(c, r), node(c + 1, r + 1), node(c, r + 1))]
    ends = [node(0, r) for r in range(rows)] + [node(columns - 1, r) for r in range(rows)]
    return np.array(xy), tris, ends


def simulate_strip(xy, tris, ends) -> np.ndarray:
    values = [H1 if xy[n - 1][0] == 0.0 else H2 for n in ends]
    files = {"params.dat": params(), "mesh.dat": mesh_text(xy, tris), "dirichlet.dat": series(ends, [(0.0, values)]),
             "neumann.dat": series([], [(0.0, [])]), "zones.dat": f"{K} {K} 1e-4\n", "heads.dat": f"0 0\n{H1}\n",
             "thickness.dat": "0 0\n50.0\n", "recharge.dat": f"0.0\n{R}\n",
             "aqx2d.ext": "recharge recharge.dat\nunconfined 1 0.2\nbottom 0.0\nmin_thick 0.01\n"
                          "head_tol 1e-11\n"}
    return last_heads(run_model(files), len(xy))


def solve_strip(xy, tris, ends, rule: str) -> np.ndarray:
    """The steady strip by a Picard loop with the saturated thickness of each coupling taken as the mean over
    the triangle's three nodes ("three") or over the edge's two nodes ("edge")."""
    n = len(xy)
    h = np.full(n, H1)
    fixed = np.array([n_ - 1 for n_ in ends])
    fixed_h = np.array([H1 if xy[k][0] == 0.0 else H2 for k in fixed])
    free = np.setdiff1d(np.arange(n), fixed)
    t = np.array(tris) - 1
    p = xy[t]  # (nt, 3, 2)
    b = np.stack([p[:, 1, 1] - p[:, 2, 1], p[:, 2, 1] - p[:, 0, 1], p[:, 0, 1] - p[:, 1, 1]], axis=1)
    c = np.stack([p[:, 2, 0] - p[:, 1, 0], p[:, 0, 0] - p[:, 2, 0], p[:, 1, 0] - p[:, 0, 0]], axis=1)
    area = 0.5 * (b[:, 0] * c[:, 1] - b[:, 1] * c[:, 0])
    rhs = np.zeros(n)
    np.add.at(rhs, t.ravel(), np.repeat(R * area / 3.0, 3))
    for _ in range(200):
        thick = np.maximum(h, 0.01)
        rows, cols, vals = [], [], []
        for i in range(3):
            for j in range(3):
                if i == j:
                    continue
                kij = K * (b[:, i] * b[:, j] + c[:, i] * c[:, j]) / (4.0 * area)
                tij = thick[t].mean(axis=1) if rule == "three" else 0.5 * (thick[t[:, i]] + thick[t[:, j]])
                rows += [t[:, i], t[:, i]]
                cols += [t[:, j], t[:, i]]
                vals += [kij * tij, -kij * tij]
        a = coo_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))), shape=(n, n)).tocsr()
        h_new = h.copy()
        h_new[fixed] = fixed_h
        a_ff = a[free][:, free]
        h_new[free] = spsolve(a_ff, rhs[free] - a[free][:, fixed] @ fixed_h)
        change = np.max(np.abs(h_new - h))
        h = h_new
        if change < 1e-12:
            break
    return h


def figure_strip(ax_profile, ax_rates) -> None:
    """The profile from the simulator; the errors of both rules from the Picard loop here, which carries the
    full precision (the heads file holds 7 digits), after checking it against the simulator's heads."""
    families = {"2 rows, regular": (2, 1.0, 0.0), "5 rows, x jittered by 0.3 dx": (5, 4.0, 0.3)}
    columns = (126, 251, 501, 1001)
    for (label, (rows, width, jitter)), colour in zip(families.items(), ("C0", "C1")):
        for rule in ("three", "edge"):
            spacing, errors = [], []
            for cols in columns:
                xy, tris, ends = strip(cols, rows, width, jitter)
                exact = dupuit(xy[:, 0])
                h = solve_strip(xy, tris, ends, rule)
                if rule == "three" and cols in (251, 1001):
                    simulated = simulate_strip(xy, tris, ends)
                    print(f"  {label}, {cols} columns: the simulator's heads (7 digits) and the loop here agree to "
                          f"{np.max(np.abs(simulated - h)):.1e}")
                    if rows == 2 and cols == 1001:
                        x = np.linspace(0.0, L, 400)
                        ax_profile.plot(x, dupuit(x), "k-", label="exact")
                        ax_profile.plot(xy[:cols:25, 0], simulated[:cols:25], "o", mfc="none",
                                        label="computed (2,002 nodes, every 25th)")
                spacing.append(L / (cols - 1))
                errors.append(np.max(np.abs(h - exact)))
            orders = [math.log(errors[k - 1] / errors[k]) / math.log(spacing[k - 1] / spacing[k])
                      for k in range(1, len(errors))]
            name = "three nodes" if rule == "three" else "edge's two nodes"
            print(f"Dupuit strip, {label}, mean over the {name}: errors "
                  + ", ".join(f"{e:.2e}" for e in errors) + "; orders " + ", ".join(f"{o:.2f}" for o in orders))
            if max(errors) > 1e-10:
                ax_rates.loglog(spacing, errors, ("o-" if rule == "three" else "s--"), color=colour, mfc="none",
                                label=f"{label}: {name}, orders " + ", ".join(f"{o:.1f}" for o in orders))
            else:
                print(f"  (not drawn: exact at the nodes to {max(errors):.0e})")
    mound = float(np.max(dupuit(np.linspace(0, L, 2001)))) - H1
    ax_profile.set(title=f"Dupuit strip with recharge, R L^2/(K h1^2) = 1 (mound {mound:.3f})", xlabel="x",
                   ylabel="head")
    ax_profile.legend()
    ax_rates.set(title="largest nodal error (edge rule, regular strip: exact)",
                 xlabel="dx", ylabel="largest |h - exact|")
    ax_rates.legend(fontsize=7)


def figure_thiem(ax) -> None:
    rings, sectors, r1, r2, k, h2 = 60, 64, 0.1, 1000.0, 10.0, 20.0
    q = (h2 ** 2 - 15.0 ** 2) * math.pi * k / math.log(r2)
    radius = r1 * (r2 / r1) ** (np.arange(rings) / (rings - 1))
    xy = [(0.0, 0.0)] + [(ri * math.cos(a), ri * math.sin(a)) for ri in radius
                         for a in 2 * np.pi * np.arange(sectors) / sectors]
    node = lambda kk, s: 2 + kk * sectors + s % sectors  # noqa: E731
    tris = [(1, node(0, s), node(0, s + 1)) for s in range(sectors)]
    for kk in range(rings - 1):
        for s in range(sectors):
            tris += [(node(kk, s), node(kk + 1, s), node(kk + 1, s + 1)), (node(kk, s), node(kk + 1, s + 1), node(kk, s + 1))]
    rim = [node(rings - 1, s) for s in range(sectors)]
    files = {"params.dat": params(), "mesh.dat": mesh_text(np.array(xy), tris, sectors + 2),
             "dirichlet.dat": series(rim, [(0.0, [h2] * sectors)]), "neumann.dat": series([1], [(0.0, [-q])]),
             "zones.dat": f"{k} {k} 1e-4\n", "heads.dat": f"0 0\n{h2}\n", "thickness.dat": "0 0\n40.0\n",
             "aqx2d.ext": "unconfined 1 0.2\nbottom 0.0\nmin_thick 0.01\nhead_tol 1e-10\n"}
    h = last_heads(run_model(files), len(xy))
    ring_heads = np.array([h[node(kk, 0) - 1] for kk in range(rings)])
    exact = np.sqrt(h2 ** 2 - q / (math.pi * k) * np.log(r2 / radius))
    resolved = (radius >= 1.0) & (radius < r2)
    worst = np.max(np.abs(ring_heads - exact)[resolved] / (h2 - exact)[resolved])
    confined = h2 - q / (2 * math.pi * k * h2) * np.log(r2 / radius)
    print(f"Dupuit-Thiem: largest error {100 * worst:.2f} % of the drawdown for r >= 1")
    ax.semilogx(radius, exact, "k-", label="Dupuit-Thiem")
    ax.semilogx(radius, ring_heads, "o", mfc="none", ms=4, label="computed (60 rings, 64 sectors)")
    ax.semilogx(radius, confined, ":", color="0.5", label="Thiem, confined at thickness h2")
    ax.axvline(1.0, color="0.7", lw=0.8)
    ax.set(title=f"well drawing a quarter of the thickness at r = 1 (error {100 * worst:.2f} %)", xlabel="r",
           ylabel="head")
    ax.legend()


def figure_drainage(ax_dry, ax_balance) -> None:
    columns = 101
    xy, tris, _ = strip(columns, 2, 1.0, 0.0)
    bottom = 2.0 * np.exp(-((xy[:, 0] - 50.0) / 25.0) ** 2)
    ends = [1, 102, 101, 202]
    hd = f"4 5\n" + "".join(f"{n} 1 1 100.0 0.0\n" for n in ends)
    hd += series([], [(0.0, [0.5] * 4), (400.0, [0.5] * 4), (500.0, [3.5] * 4)], with_count=False)
    files = {"params.dat": params(deltat=1.0, dtmax=1.0, tmax=1000.0, times=(300.0, 1000.0)),
             "mesh.dat": mesh_text(xy, tris), "dirichlet.dat": series([], [(0.0, [])]),
             "neumann.dat": series([], [(0.0, [])]), "zones.dat": "2 2 1e-4\n", "heads.dat": "0 0\n2.3\n",
             "thickness.dat": "0 0\n30.0\n", "hd.dat": hd, "recharge.dat": "0.0\n1e-4\n",
             "bottom.dat": "\n".join(repr(v) for v in bottom) + "\n",
             "aqx2d.ext": "boundaries hd.dat\nrecharge recharge.dat\nbudget budget.out\nunconfined 1 0.2\n"
                          "bottom bottom.dat\nmin_thick 0.01\nhead_tol 1e-10\nmax_outer 60\n"}
    d = run_model(files)
    b = budget(d)
    ax_dry.plot(b["TIME"], b["DRY_NODES"], "-", label="dry nodes")
    ax_dry.plot(b["TIME"], b["OUTER"], "-", lw=0.8, label="outer iterations")
    ax_dry.axvspan(400.0, 500.0, color="0.9", label="end heads rising from 0.5 to 3.5")
    ax_dry.set(title="drainage over a bottom bump: a band dries and rewets", xlabel="time", ylabel="count")
    ax_dry.legend()
    errors = []
    lines = (d / "listing.out").read_text().splitlines()
    for k, line in enumerate(lines):
        if line.startswith("  TOTAL I VOL"):
            v = [float(w) for w in lines[k + 1].replace("|", " ").split()]
            errors.append(abs(v[3]) / (abs(v[0]) + abs(v[1]) + abs(v[2])))
    print(f"drainage: most dry nodes {int(b['DRY_NODES'].max())}, largest balance error {max(errors):.1e} "
          f"of the step's volumes, most outer iterations {int(b['OUTER'].max())}")
    ax_balance.semilogy(b["TIME"], np.maximum(errors, 1e-18), "-")
    ax_balance.set(title="balance error of every step / the step's volumes", xlabel="time", ylabel="relative error")


def main() -> None:
    atexit.register(shutil.rmtree, WORK, True)
    fig, (a, b) = plt.subplots(1, 2, figsize=(13, 4.8))
    figure_strip(a, b)
    fig.tight_layout()
    fig.savefig(DOCS / "unconfined_dupuit_strip.png", dpi=90)
    fig, a = plt.subplots(figsize=(7, 4.8))
    figure_thiem(a)
    fig.tight_layout()
    fig.savefig(DOCS / "unconfined_dupuit_thiem.png", dpi=90)
    fig, (a, b) = plt.subplots(1, 2, figsize=(13, 4.5))
    figure_drainage(a, b)
    fig.tight_layout()
    fig.savefig(DOCS / "unconfined_drainage.png", dpi=90)


if __name__ == "__main__":
    main()
