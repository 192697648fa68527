#!/usr/bin/python3
"""Runs the built simulator on the models of the exact-solution tests of the
head-dependent boundaries and recharge, and draws the exact against the
computed curves into docs/boundaries_*.png.

    AQX2D=build/aqx2d /usr/bin/python3 docs/make_boundary_figures.py

Needs Debian's python3 with numpy, scipy and matplotlib.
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
from scipy import integrate, special  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
AQX2D = str(Path(os.environ.get("AQX2D", str(ROOT / "build" / "aqx2d"))).resolve())
WORK = Path(tempfile.mkdtemp(prefix="aqx2d-figures-"))
DOCS = ROOT / "docs"
FILE_LIST = ["params.dat", "mesh.dat", "dirichlet.dat", "neumann.dat", "zones.dat", "heads.dat",
             "thickness.dat", "listing.out", "grid.out", "balance.out", "flux.out", "heads.out",
             "velocities.out", "element_heads.out", "element_velocities.out", "spare.out", "steps.out"]


def params(deltat=1.0e10, dtmax=1.0, tmax=1.0, dtmagm=1.0, teta=1.0, lump=1, times=()) -> str:
    line = f"1 {len(times)}" + "".join(f" {t!r}" for t in times)
    return (f"0\n{teta} {lump} 0\n2000 1e-14\n{deltat} {dtmax} {tmax}\n0.0 {dtmagm}\n{line}\n0\n")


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
        sys.exit(f"make_boundary_figures.py: a run ended with status {done.returncode}: {done.stderr}")
    return d


def head_levels(d: Path, n: int) -> list[tuple[float, np.ndarray]]:
    """The levels of the heads file: (time, heads of the n nodes)."""
    lines = (d / "heads.out").read_text().splitlines()
    levels = []
    for at in range(0, len(lines) - n, n + 1):
        t = float(lines[at].split()[1])
        levels.append((t, np.array([float(lines[at + 1 + k].split()[2]) for k in range(n)])))
    return levels


def budget(d: Path) -> dict[str, np.ndarray]:
    lines = (d / "budget.out").read_text().splitlines()
    names = lines[0].split()
    rows = np.array([[float(v) for v in line.split()] for line in lines[1:]])
    return {name: rows[:, k] for k, name in enumerate(names)}


# ---- The strip of unit cells: bottom node c + 1 and top node CELLS + 2 + c at x = c.
CELLS = 10
L = float(CELLS)


def strip_mesh() -> str:
    top = CELLS + 1
    text = f"1 10\n{2 * (CELLS + 1)} {2 * CELLS}\n"
    for c in range(1, CELLS + 1):
        text += f"{c} {c + 1} {c + 1 + top} 1\n{c} {c + 1 + top} {c + top} 1\n"
    for row in (0.0, 1.0):
        for c in range(CELLS + 1):
            text += f"{float(c)} {row}\n"
    return text


def column(c: int) -> list[int]:
    return [c + 1, CELLS + 2 + c]


def strip_model(k: float, h0: float, fixed: dict[int, float], extension: str, **p) -> dict[str, str]:
    nodes = [n for c in fixed for n in column(c)]
    values = [fixed[c] for c in fixed for _ in range(2)]
    return {"params.dat": params(**p), "mesh.dat": strip_mesh(), "dirichlet.dat": series(nodes, [(0.0, values)]),
            "neumann.dat": series([], [(0.0, [])]), "zones.dat": f"{k} {k} 0.1\n", "heads.dat": f"0 0\n{h0}\n",
            "thickness.dat": "0 0\n1.0\n", "aqx2d.ext": extension}


def hd_file(maxout: int, entries: list[tuple[int, int, int, float, float]], records) -> str:
    text = f"{len(entries)} {maxout}\n" + "".join(f"{n} {k} {g} {c!r} {b!r}\n" for n, k, g, c, b in entries)
    return text + series([], records, with_count=False)


def figure_river(ax_profile, ax_cap) -> None:
    # (a) A fixed head of 10 at x = 0, a river of stage 14 and C = 0.25 at each of its two nodes at x = L, T = 2.
    t, c_total, s = 2.0, 0.5, 14.0
    ext = "boundaries hd.dat\nbudget budget.out\n"
    hd = hd_file(5, [(n, 2, 1, 0.25, -100.0) for n in column(CELLS)], [(0.0, [s, s])])
    d = run_model(strip_model(t, 10.0, {0: 10.0}, ext) | {"hd.dat": hd})
    h = head_levels(d, 2 * (CELLS + 1))[-1][1]
    h_l = (c_total * s + t * 10.0 / L) / (c_total + t / L)
    x = np.linspace(0.0, L, 101)
    ax_profile.plot(x, 10.0 + (h_l - 10.0) * x / L, "k-", label="exact")
    ax_profile.plot(np.arange(CELLS + 1), h[:CELLS + 1], "o", mfc="none", label="computed")
    q = budget(d)["RIV_IN"][-1]
    ax_profile.set(title=f"(a) fixed head and river: exchange {q:.6f} (exact {c_total * (s - h_l):.6f})",
                   xlabel="x", ylabel="head")
    ax_profile.legend()
    # (e) The same river, stage 5, bottom 3, C = 0.1 per node, T = 5, over a range of fixed heads at x = 0:
    # the exchange grows with the head difference until the aquifer falls below the bottom, then stays capped.
    t, c_total, s, bottom = 5.0, 0.2, 5.0, 3.0
    fixed = np.linspace(-4.0, 8.0, 25)
    computed = []
    for h0 in fixed:
        hd = hd_file(10, [(n, 2, 1, 0.1, bottom) for n in column(CELLS)], [(0.0, [s, s])])
        d = run_model(strip_model(t, 4.0, {0: float(h0)}, ext) | {"hd.dat": hd})
        computed.append(budget(d)["RIV_IN"][-1] + budget(d)["RIV_OUT"][-1])
    dense = np.linspace(fixed[0], fixed[-1], 400)
    h_l = (c_total * s + t * dense / L) / (c_total + t / L)
    exact = np.where(h_l > bottom, c_total * (s - h_l), c_total * (s - bottom))
    ax_cap.plot(dense, exact, "k-", label="exact: C (s - h), capped at C (s - bottom)")
    ax_cap.plot(fixed, computed, "o", mfc="none", label="computed")
    ax_cap.set(title="(e) losing river: the exchange is capped below the bottom", xlabel="fixed head at x = 0",
               ylabel="river to aquifer")
    ax_cap.legend()


def figure_recharge(ax) -> None:
    # (b) Recharge R = 0.01 between fixed heads 5 at both ends, T = 1 and 0.25.
    x = np.linspace(0.0, L, 101)
    for k, colour in ((1.0, "C0"), (0.25, "C1")):
        d = run_model(strip_model(k, 5.0, {0: 5.0, CELLS: 5.0}, "recharge recharge.dat\n")
                      | {"recharge.dat": "0.0\n0.01\n"})
        h = head_levels(d, 2 * (CELLS + 1))[-1][1]
        ax.plot(x, 5.0 + 0.01 * x * (L - x) / (2 * k), "-", color=colour, label=f"exact, T = {k}")
        ax.plot(np.arange(CELLS + 1), h[:CELLS + 1], "o", color=colour, mfc="none", label=f"computed, T = {k}")
    ax.set(title="(b) recharge mound h0 + R x (L - x) / (2 T)", xlabel="x", ylabel="head")
    ax.legend()


def figure_drain(ax) -> None:
    # (d) A drain (elevation 2, C = 0.5 at each of two nodes) at x = 0 is the only outlet of a strip recharged at
    # R = 0.01, storage 0.1, filling from heads 0: nothing leaves until the head passes the drain, then the drain
    # takes more and more of the recharge, R L = 0.1.
    ext = "boundaries hd.dat\nrecharge recharge.dat\nbudget budget.out\n"
    hd = hd_file(10, [(n, 3, 1, 0.5, 0.0) for n in column(0)], [(0.0, [2.0, 2.0])])
    files = strip_model(1.0, 0.0, {}, ext, deltat=1.0, dtmax=1.0, tmax=200.0) | {
        "hd.dat": hd, "recharge.dat": "0.0\n0.01\n"}
    b = budget(run_model(files))
    ax.plot(b["TIME"], -b["DRN_OUT"], "-", label="drain outflow (computed)")
    ax.plot(b["TIME"], b["RECH_IN"], "k--", label="recharge R L")
    ax.axvline(20.5, color="0.6", lw=0.8)
    ax.text(21.5, 0.02, "the head passes the drain\n(0.1 (t - 0.5) = 2)", fontsize=8)
    ax.set(title="(d) drain in a recharged strip", xlabel="time", ylabel="rate")
    ax.legend(loc="lower right")


def web(rings: int = 62, sectors: int = 32):
    r = 0.05 * 1.15 ** np.arange(rings)
    a = 2 * np.pi * np.arange(sectors) / sectors
    xy = [(0.0, 0.0)] + [(ri * math.cos(ai), ri * math.sin(ai)) for ri in r for ai in a]
    node = lambda k, j: 2 + k * sectors + j % sectors  # noqa: E731  (ring k from 0, sector j from 0)
    tris = [(1, node(0, j), node(0, j + 1)) for j in range(sectors)]
    for k in range(rings - 1):
        for j in range(sectors):
            tris += [(node(k, j), node(k + 1, j), node(k + 1, j + 1)), (node(k, j), node(k + 1, j + 1), node(k, j + 1))]
    area = np.zeros(len(xy) + 1)
    for t in tris:
        (x1, y1), (x2, y2), (x3, y3) = (xy[n - 1] for n in t)
        for n in t:
            area[n] += 0.5 * abs((x2 - x1) * (y3 - y1) - (x3 - x1) * (y2 - y1)) / 3
    mesh = f"1 {sectors + 4}\n{len(xy)} {len(tris)}\n" + "".join(f"{a} {b} {c} 1\n" for a, b, c in tris)
    mesh += "".join(f"{x!r} {y!r}\n" for x, y in xy)
    return r, mesh, area, [node(rings - 1, j) for j in range(sectors)], len(xy)


def figure_leaky(ax_steady, ax_transient) -> None:
    # (c) A well (Q = 1) in an aquifer of T = 1, S = 0.01 under a leaky layer of K'/b' = 0.01 (B = 10).
    t_, leakance, s_, q = 1.0, 0.01, 0.01, 1.0
    b_ = math.sqrt(t_ / leakance)
    r, mesh, area, outer, n = web()
    entries = [(k, 1, 1, leakance * area[k], 0.0) for k in range(1, n - len(outer) + 1)]
    hd = hd_file(1, entries, [(0.0, [0.0] * len(entries))])
    common = {"mesh.dat": mesh, "dirichlet.dat": series(outer, [(0.0, [0.0] * len(outer))]),
              "neumann.dat": series([1], [(0.0, [-q])]), "zones.dat": f"1.0 1.0 {s_}\n", "heads.dat": "0 0\n0.0\n",
              "thickness.dat": "0 0\n1.0\n", "aqx2d.ext": "boundaries hd.dat\n", "hd.dat": hd}
    ring_nodes = [2 + k * 32 for k in range(len(r))]
    d = run_model(common | {"params.dat": params()})
    h = head_levels(d, n)[-1][1]
    rr = np.geomspace(0.1, 100.0, 200)
    ax_steady.loglog(rr, q / (2 * np.pi * t_) * special.k0(rr / b_), "k-", label="de Glee, Q K0(r/B) / (2 pi T)")
    keep = (r >= 0.1) & (r <= 100.0)
    ax_steady.loglog(r[keep], -h[np.array(ring_nodes)[keep] - 1], "o", mfc="none", ms=4, label="computed")
    ax_steady.set(title="(c) leaky aquifer, steady drawdown", xlabel="r", ylabel="drawdown")
    ax_steady.legend()

    times = (0.01, 0.1, 1.0)
    d = run_model(common | {"params.dat": params(deltat=1e-4, dtmax=10.0, tmax=200.0, dtmagm=1.1, teta=0.5,
                                                  times=times)})

    def well_function(u: float, beta: float) -> float:
        return integrate.quad(lambda y: math.exp(-y - beta * beta / (4 * y)) / y, u, np.inf, limit=200)[0]

    for (t, heads), colour in zip(head_levels(d, n)[1:4], ("C0", "C1", "C2")):
        keep = (r >= 0.1) & (r <= 60.0)
        exact = [q / (4 * np.pi * t_) * well_function(ri * ri * s_ / (4 * t_ * t), ri / b_) for ri in rr]
        ax_transient.semilogx(rr, exact, "-", color=colour, label=f"Hantush-Jacob, t = {t:.3g}")
        ax_transient.semilogx(r[keep], -heads[np.array(ring_nodes)[keep] - 1], "o", color=colour, mfc="none", ms=4)
    ax_transient.set(title="(c) leaky aquifer, transient drawdown (circles: computed)", xlabel="r",
                     ylabel="drawdown", xlim=(0.1, 100.0))
    ax_transient.legend()


def main() -> None:
    atexit.register(shutil.rmtree, WORK, ignore_errors=True)
    if not os.access(AQX2D, os.X_OK):
        sys.exit(f"make_boundary_figures.py: no aqx2d binary at {AQX2D} (build it or set AQX2D)")
    DOCS.mkdir(exist_ok=True)
    fig, axes = plt.subplots(1, 2, figsize=(12, 4.5), layout="constrained")
    figure_river(*axes)
    fig.savefig(DOCS / "boundaries_river.png", dpi=90)
    fig, axes = plt.subplots(1, 2, figsize=(12, 4.5), layout="constrained")
    figure_recharge(axes[0])
    figure_drain(axes[1])
    fig.savefig(DOCS / "boundaries_recharge_drain.png", dpi=90)
    fig, axes = plt.subplots(1, 2, figsize=(12, 4.5), layout="constrained")
    figure_leaky(*axes)
    fig.savefig(DOCS / "boundaries_leaky.png", dpi=90)


if __name__ == "__main__":
    main()
