#!/bin/sh
# Unconfined layers on a 100,000-node model: a square of 10 km on a 316 x 316
# grid of nodes (99,856 nodes, 198,450 triangles), K = 10 m/d over a flat
# bottom at 0, a layer of 50 m, heads 40 m held on the rim, recharge 1E-4 m/d,
# a well at the centre pumping 4,800 m3/d (a drawdown of about a quarter of
# the saturated thickness, 10 m, at the well node by the end), backward Euler,
# steps from 0.1 d growing by 1.2 to 5 d, 100 days. Runs the model unconfined
# (specific yield 0.15, head tolerance 1E-4 m and 1E-6 m) and the same model
# confined (thickness 40 m, storage coefficient 0.15), each REPEATS times
# (3 unless set), and reports the smallest wall time of each, the outer
# iterations per step, the solver iterations per outer iteration and the
# drawdown at the well.
# Usage: bench/run_unconfined_bench.sh [build-directory]
set -e
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-bench}
repeats=${REPEATS:-3}
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target aqx2d >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" "$build/aqx2d" "$repeats" <<'EOF2'
import re
import subprocess
import sys
import time
from pathlib import Path

work, exe, repeats = Path(sys.argv[1]), sys.argv[2], int(sys.argv[3])
n_side, length = 316, 10000.0
dx = length / (n_side - 1)
node = lambda i, j: j * n_side + i + 1  # noqa: E731
names = ["params.dat", "mesh.dat", "dirichlet.dat", "neumann.dat", "zones.dat", "heads.dat", "thickness.dat",
         "listing.out", "grid.out", "balance.out", "flux.out", "heads.out", "velocities.out", "element_heads.out",
         "element_velocities.out", "spare.out", "steps.out"]
mesh = [f"1 10\n{n_side * n_side} {2 * (n_side - 1) ** 2}\n"]
for j in range(n_side - 1):
    for i in range(n_side - 1):
        mesh.append(f"{node(i, j)} {node(i + 1, j)} {node(i + 1, j + 1)} 1\n"
                    f"{node(i, j)} {node(i + 1, j + 1)} {node(i, j + 1)} 1\n")
for j in range(n_side):
    for i in range(n_side):
        mesh.append(f"{i * dx!r} {j * dx!r}\n")
rim = [node(i, j) for j in range(n_side) for i in range(n_side) if i in (0, n_side - 1) or j in (0, n_side - 1)]
well = node(n_side // 2, n_side // 2)
common = {
    "params.dat": "0\n1.0 1 0\n2000 1e-10\n0.1 5.0 100.0\n0.0 1.2\n1 0\n0\n",
    "mesh.dat": "".join(mesh),
    "dirichlet.dat": f"{len(rim)}\n" + " ".join(map(str, rim)) + "\n0.0\n" + " ".join(["40.0"] * len(rim)) + "\n",
    "neumann.dat": f"1\n{well}\n0.0\n-4800.0\n",
    "heads.dat": "0 0\n40.0\n",
    "recharge.dat": "0.0\n1e-4\n",
}
variants = {
    "confined": {"zones.dat": "10 10 0.15\n", "thickness.dat": "0 0\n40.0\n",
                 "aqx2d.ext": "recharge recharge.dat\nbudget budget.out\n"},
}
for tol in ("1e-4", "1e-6"):
    variants[f"unconfined, tolerance {tol}"] = {
        "zones.dat": "10 10 1e-4\n", "thickness.dat": "0 0\n50.0\n",
        "aqx2d.ext": "recharge recharge.dat\nbudget budget.out\nunconfined 1 0.15\nbottom 0.0\n"
                     f"min_thick 0.01\nhead_tol {tol}\n"}
results = {}
for name, files in variants.items():
    d = work / re.sub(r"[^a-z0-9]+", "_", name)
    d.mkdir()
    (d / "aqx2d.fnames").write_text("     0\n" + "\n".join(names) + "\n")
    for f, text in (common | files).items():
        (d / f).write_text(text)
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        done = subprocess.run([exe], cwd=d, capture_output=True, text=True)
        wall = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit(f"{name}: status {done.returncode}: {done.stderr}")
        best = wall if best is None else min(best, wall)
    listing = (d / "listing.out").read_text()
    steps = int(re.search(r"TOTAL NUMBER OF TIME STEPS\s+=\s+(\d+)", listing).group(1))
    iterations = int(re.search(r"TOTAL NUMBER OF LINEAR ITERATIONS\s+=\s+(\d+)", listing).group(1))
    budget = (d / "budget.out").read_text().splitlines()
    columns = budget[0].split()
    rows = [line.split() for line in budget[1:]]
    outer = [int(r[columns.index("OUTER")]) for r in rows] if "OUTER" in columns else [1] * len(rows)
    heads = (d / "heads.out").read_text().splitlines()
    h_well = float(heads[len(heads) - n_side * n_side + well - 1].split()[2])
    results[name] = (best, steps, sum(outer), max(outer), iterations, 40.0 - h_well)
base = results["confined"][0]
print(f"{'model':32} {'wall s':>8} {'x conf.':>8} {'steps':>6} {'outer':>6} {'outer/step':>10} {'max':>4} "
      f"{'solver it/outer':>15} {'drawdown m':>10}")
for name, (wall, steps, outer, most, iterations, drawdown) in results.items():
    print(f"{name:32} {wall:8.2f} {wall / base:8.2f} {steps:6d} {outer:6d} {outer / steps:10.2f} {most:4d} "
          f"{iterations / outer:15.1f} {drawdown:10.2f}")
EOF2
