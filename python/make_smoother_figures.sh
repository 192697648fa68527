#!/bin/sh
# The example of the "ensemble smoother and global sensitivity" section of
# python/README.md: the tutorial model (examples/river_well.geo) with its
# sand cut into 49 zones of their own beside the clay lens, 50 conductivities
# in all; Morris effects of the 50, then the smoother with and without
# localization against the measured heads of examples/river_well_measured.csv.
# Copies the figures into docs/ and prints the tables the README quotes.
#
#   python/make_smoother_figures.sh        # uses $AQX2D, else build/aqx2d; $WORKERS, else 4
#
# Needs gmsh and Debian's python3 with numpy, scipy, matplotlib, meshio,
# pandas, distributed and tqdm.
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$HERE")
AQX2D=${AQX2D:-$ROOT/build/aqx2d}
PY=${PYTHON:-/usr/bin/python3}
WORKERS=${WORKERS:-4}
EX=$HERE/examples
DOCS=$ROOT/docs
WORK=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/aqx2d-smoother-docs.XXXXXX")}
KEEP=${KEEP:-}
[ -n "$KEEP" ] || trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$AQX2D" ]; then
    echo "make_smoother_figures.sh: no aqx2d binary at $AQX2D (build it or set AQX2D)" >&2
    exit 2
fi
export PYTHONPATH="$HERE${PYTHONPATH:+:$PYTHONPATH}"
export MPLBACKEND=Agg

gmsh -2 "$EX/river_well.geo" -o "$WORK/river_well.msh" >/dev/null
"$PY" -m aqx2d_tools.commands.mesh "$WORK/river_well.msh" "$WORK/river_well" \
    --head 10 --bc dirichlet_river=10 --bc neumann_well=-0.005 \
    --kx 2e-3 --storage-coefficient 2e-3 --zone clay=2e-6 >/dev/null

# 49 sand zones (a 7 x 7 grid of tiles) and the lens; the parameters file
# (log-uniform priors: sand 5e-4..5e-2, clay 2e-7..2e-3, so the lens starts
# a decade off the 2e-6 that made the measurements); the measured heads with
# weight 100 (sigma 0.01 m, the noise they were made with).
"$PY" - "$WORK" "$EX" <<'PYEOF'
import dataclasses
import sys

import numpy as np

from aqx2d_tools.model import Model

work, ex = sys.argv[1:3]
m = Model.read(f"{work}/river_well")
corners = m.mesh.triangles - 1
cx, cy = m.mesh.x[corners].mean(axis=1), m.mesh.y[corners].mean(axis=1)
clay = m.mesh.zones == 2
ix = np.minimum((cx / 1000.0 * 7).astype(int), 6)
iy = np.minimum((cy / 600.0 * 7).astype(int), 6)
zones = np.where(clay, 50, 1 + iy * 7 + ix)
names = {1 + j * 7 + i: f"s{j}{i}" for j in range(7) for i in range(7)}
names[50] = "clay"
used = sorted(set(zones.tolist()))
assert used == list(range(1, 51)), used
kx = np.array([2e-6 if z == 50 else 2e-3 for z in range(1, 51)])
fine = dataclasses.replace(m, mesh=dataclasses.replace(m.mesh, nzone=50, zones=zones.astype(np.int64)),
                           kx=kx, ky=kx.copy(), ss=np.full(50, 2e-3), zone_names=names)
fine.write(f"{work}/fine")
with open(f"{work}/fine.toml", "w", encoding="utf-8") as f:
    for z in range(1, 51):
        lo, hi, v = (2e-7, 2e-3, 2e-5) if z == 50 else (5e-4, 5e-2, 5e-3)
        f.write(f'[[parameter]]\nname = "k_{names[z]}"\nset = "k"\nzone = "{names[z]}"\nvalue = {v!r}\n'
                f'lower = {lo!r}\nupper = {hi!r}\ntransform = "log"\ndistribution = "loguniform"\n\n')
with open(f"{ex}/river_well_measured.csv", encoding="utf-8") as src, \
        open(f"{work}/measured.csv", "w", encoding="utf-8") as out:
    out.write(next(src).strip() + ",weight\n")
    for line in src:
        out.write(line.strip() + ",100\n")
PYEOF

run() { "$PY" -m aqx2d_tools.commands."$@" --workers "$WORKERS" --exe "$AQX2D"; }
start=$(date +%s)
run sensitivity "$WORK/fine" "$WORK/fine.toml" "$EX/river_well_wells.csv" --out "$WORK/morris" \
    --method morris --n 10 --seed 1 --measured "$WORK/measured.csv"
echo "morris: $(( $(date +%s) - start )) s"
start=$(date +%s)
run ies "$WORK/fine" "$WORK/fine.toml" "$EX/river_well_wells.csv" --measured "$WORK/measured.csv" \
    --out "$WORK/ies" --n 100 --seed 1 --iterations 5
echo "ies: $(( $(date +%s) - start )) s"
start=$(date +%s)
run ies "$WORK/fine" "$WORK/fine.toml" "$EX/river_well_wells.csv" --measured "$WORK/measured.csv" \
    --out "$WORK/ies_local" --n 100 --seed 1 --iterations 5 --localize 500
echo "ies --localize 500: $(( $(date +%s) - start )) s"

# The spread each zone kept: the posterior standard deviation of log10 k over
# the prior's, per zone, without and with localization; and the objective.
"$PY" - "$WORK" "$DOCS" "$EX" <<'PYEOF'
import csv
import sys

import matplotlib.pyplot as plt
import numpy as np
from matplotlib.tri import Triangulation

from aqx2d_tools.model import Model

work, docs, ex = sys.argv[1:4]
m = Model.read(f"{work}/fine")
tri = Triangulation(m.mesh.x, m.mesh.y, m.mesh.triangles - 1)


def table(path):
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    return rows[0], np.array([[float(v) for v in r[1:]] for r in rows[1:]])


wells = list(csv.reader(open(f"{ex}/river_well_wells.csv", encoding="utf-8")))[1:]
fig, axes = plt.subplots(1, 2, figsize=(11, 3.6), layout="constrained")
for ax, run, title in zip(axes, ("ies", "ies_local"), ("no localization", "--localize 500")):
    names, prior = table(f"{work}/{run}/iteration_0/parameters.csv")
    _, post = table(f"{work}/{run}/iteration_5/parameters.csv")
    ratio = np.log10(post).std(axis=0, ddof=1) / np.log10(prior[1:]).std(axis=0, ddof=1)
    by_zone = {n[2:]: r for n, r in zip(names[1:], ratio)}
    zone_ratio = np.array([by_zone[m.zone_names[z]] for z in m.mesh.zones])
    pc = ax.tripcolor(tri, facecolors=zone_ratio, cmap="viridis", vmin=0, vmax=1.1)
    ax.plot([float(w[1]) for w in wells], [float(w[2]) for w in wells], "w^", mec="k", ms=7)
    ax.set_aspect("equal")
    ax.set_title(f"posterior / prior sd of log10 k, {title}")
    print(f"{run}: sd ratio clay {by_zone['clay']:.2f}, sand tiles median {np.median(ratio[:-1]):.2f}, "
          f"min {ratio[:-1].min():.2f}, max {ratio[:-1].max():.2f}")
    print(f"{run}: posterior mean k_clay {10 ** np.log10(post[:, -1]).mean():.3g}")
fig.colorbar(pc, ax=axes, shrink=0.8)
fig.savefig(f"{docs}/smoother_spread.png", dpi=100)
for run in ("ies", "ies_local"):
    rows = list(csv.reader(open(f"{work}/{run}/objective.csv", encoding="utf-8")))
    print(run, rows)
PYEOF

mkdir -p "$DOCS"
cp "$WORK/morris/morris_bars.png" "$DOCS/sensitivity_morris_bars.png"
cp "$WORK/morris/morris_mu_sigma.png" "$DOCS/sensitivity_morris_mu_sigma.png"
cp "$WORK/ies/fan_lens.png" "$DOCS/smoother_fan_lens.png"
cp "$WORK/ies/hist_k_clay.png" "$DOCS/smoother_hist_k_clay.png"
grep ",all," "$WORK/morris/morris.csv" | sort -t, -k3 -g -r | head -8
echo "make_smoother_figures.sh: figures written to $DOCS"
