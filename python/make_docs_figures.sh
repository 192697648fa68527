#!/bin/sh
# Runs the tutorial example (examples/river_well.geo) from the .geo file to the
# VTU series and copies its figures into docs/ of the repository.
#
#   python/make_docs_figures.sh            # uses $AQX2D, else build/aqx2d
#
# Needs gmsh and Debian's python3 with numpy, matplotlib, meshio and scipy.
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$HERE")
AQX2D=${AQX2D:-$ROOT/build/aqx2d}
PY=${PYTHON:-/usr/bin/python3}
DOCS=$ROOT/docs
WORK=$(mktemp -d "${TMPDIR:-/tmp}/aqx2d-docs.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$AQX2D" ]; then
    echo "make_docs_figures.sh: no aqx2d binary at $AQX2D (build it or set AQX2D)" >&2
    exit 2
fi
export PYTHONPATH="$HERE${PYTHONPATH:+:$PYTHONPATH}"
export MPLBACKEND=Agg

gmsh -2 "$HERE/examples/river_well.geo" -o "$WORK/river_well.msh" >/dev/null
"$PY" -m aqx2d_tools.mesh "$WORK/river_well.msh" "$WORK/river_well" \
    --head 10 --bc dirichlet_river=10 --bc neumann_well=-0.005 \
    --kx 2e-3 --storage-coefficient 2e-3 --zone clay=2e-6
"$AQX2D" "$WORK/river_well"
"$PY" -m aqx2d_tools.plot "$WORK/river_well" --drawdown
"$PY" -m aqx2d_tools.vtk "$WORK/river_well"

mkdir -p "$DOCS"
last=$(ls "$WORK/river_well/plots"/head_*.png | tail -n 1)
cp "$WORK/river_well/plots/head_0002.png" "$DOCS/tutorial_head_early.png"
cp "$last" "$DOCS/tutorial_head_final.png"
cp "$WORK/river_well/plots/drawdown_0002.png" "$DOCS/tutorial_drawdown_early.png"
cp "$WORK/river_well/plots/balance.png" "$DOCS/tutorial_balance.png"
cp "$WORK/river_well/plots/fluxes.png" "$DOCS/tutorial_fluxes.png"
cp "$WORK/river_well/plots/steps.png" "$DOCS/tutorial_steps.png"

# The second tutorial: the valley with a river, springs and recharge.
gmsh -2 "$HERE/examples/valley.geo" -o "$WORK/valley.msh" >/dev/null
"$PY" -m aqx2d_tools.mesh "$WORK/valley.msh" "$WORK/valley" --steady --head 20 --kx 1e-4 --thickness 20 \
    --river river=15,2e-5,13 --drain springs=18,1e-3 --recharge 1e-8
"$AQX2D" "$WORK/valley"
"$PY" -m aqx2d_tools.plot "$WORK/valley"
cp "$(ls "$WORK/valley/plots"/head_*.png | tail -n 1)" "$DOCS/valley_head.png"

# What ParaView shows of the series, drawn here from the VTU files themselves:
# the zones of the first file, the head and Darcy flux of the last one.
"$PY" - "$WORK/river_well/vtk" "$DOCS" <<'EOF'
import sys
import xml.etree.ElementTree as ET

import matplotlib.pyplot as plt
import meshio
import numpy as np
from matplotlib.colors import ListedColormap
from matplotlib.tri import LinearTriInterpolator, Triangulation

vtk, docs = sys.argv[1], sys.argv[2]
files = [d.get("file") for d in ET.parse(f"{vtk}/aqx2d.pvd").getroot().iter("DataSet")]
first, last = meshio.read(f"{vtk}/{files[0]}"), meshio.read(f"{vtk}/{files[-1]}")
tri = Triangulation(first.points[:, 0], first.points[:, 1], first.cells[0].data)

fig, ax = plt.subplots(figsize=(8, 5), layout="constrained")
zone = first.cell_data["zone"][0]
colours = ListedColormap(["#e3c878", "#8ea4bd"])
ax.tripcolor(tri, facecolors=zone.astype(float), cmap=colours, vmin=0.5, vmax=2.5, edgecolors="0.35", linewidth=0.2)
ax.set_aspect("equal")
ax.set_title(f"{files[0]}: cell data 'zone' (1 sand, 2 clay), {len(zone)} triangles")
fig.savefig(f"{docs}/tutorial_mesh.png", dpi=100)
plt.close(fig)

fig, ax = plt.subplots(figsize=(8, 5), layout="constrained")
cs = ax.tricontourf(tri, last.point_data["head"], levels=20, cmap="viridis")
fig.colorbar(cs, ax=ax, label="point data 'head'")
gx, gy = np.meshgrid(np.linspace(25, 975, 24), np.linspace(25, 575, 14))
vel = last.point_data["darcy_flux"]
u = LinearTriInterpolator(tri, vel[:, 0])(gx, gy)
w = LinearTriInterpolator(tri, vel[:, 1])(gx, gy)
speed = np.hypot(u, w)
ax.quiver(gx, gy, u / speed, w / speed, color="white", pivot="mid", scale=40, width=0.003)
ax.set_aspect("equal")
ax.set_title(f"{files[-1]}: 'head' and the direction of 'darcy_flux', last time level")
fig.savefig(f"{docs}/tutorial_vtu.png", dpi=100)
plt.close(fig)
EOF
echo "make_docs_figures.sh: figures written to $DOCS"
