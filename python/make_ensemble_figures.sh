#!/bin/sh
# The example of the README's "Ensembles and calibration": the tutorial model
# (examples/river_well.geo) through a Monte Carlo of 300 realizations and the
# calibration of its sand and clay conductivities; copies the figures into
# docs/ and rewrites examples/river_well_measured.csv.
#
#   python/make_ensemble_figures.sh        # uses $AQX2D, else build/aqx2d; $WORKERS, else 2
#
# Needs gmsh and Debian's python3 with numpy, scipy, matplotlib, meshio,
# pandas, distributed and tqdm.
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$HERE")
AQX2D=${AQX2D:-$ROOT/build/aqx2d}
PY=${PYTHON:-/usr/bin/python3}
WORKERS=${WORKERS:-2}
EX=$HERE/examples
DOCS=$ROOT/docs
WORK=$(mktemp -d "${TMPDIR:-/tmp}/aqx2d-ensemble-docs.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$AQX2D" ]; then
    echo "make_ensemble_figures.sh: no aqx2d binary at $AQX2D (build it or set AQX2D)" >&2
    exit 2
fi
export PYTHONPATH="$HERE${PYTHONPATH:+:$PYTHONPATH}"
export MPLBACKEND=Agg

gmsh -2 "$EX/river_well.geo" -o "$WORK/river_well.msh" >/dev/null
"$PY" -m aqx2d_tools.mesh "$WORK/river_well.msh" "$WORK/river_well" \
    --head 10 --bc dirichlet_river=10 --bc neumann_well=-0.005 \
    --kx 2e-3 --storage-coefficient 2e-3 --zone clay=2e-6 >/dev/null

# The "measured" heads: the model itself with its own conductivities (sand
# 2e-3, clay 2e-6), plus noise of standard deviation 0.01 m (seed 2024).
"$PY" - "$WORK/river_well" "$EX" "$AQX2D" <<'PYEOF'
import sys

import numpy as np

from aqx2d_tools.model import Model
from aqx2d_tools.observations import observe, read_wells

model, ex, exe = sys.argv[1:4]
wells = read_wells(f"{ex}/river_well_wells.csv")
obs, _ = observe(Model.read(model), wells, times=[2e4, 5e4, 1e5, 2e5, 4e5, 6e5, 8e5, 1e6], exe=exe)
noisy = obs["simulated"].to_numpy() + 0.01 * np.random.default_rng(2024).standard_normal(len(obs))
with open(f"{ex}/river_well_measured.csv", "w", encoding="utf-8") as f:
    f.write("name,time,value\n")
    for name, t, v in zip(obs["name"], obs["time"], noisy):
        f.write(f"{name},{t:g},{v:.3f}\n")
PYEOF

TIMES=1e4,2e4,5e4,1e5,1.5e5,2e5,3e5,4e5,5e5,6e5,7e5,8e5,9e5,1e6
"$PY" -m aqx2d_tools.ensemble "$WORK/river_well" "$EX/river_well_ensemble.toml" "$EX/river_well_wells.csv" \
    --out "$WORK/mc" --n 300 --seed 1 --times $TIMES --measured "$EX/river_well_measured.csv" \
    --workers "$WORKERS" --exe "$AQX2D"
"$PY" -m aqx2d_tools.calibrate "$WORK/river_well" "$EX/river_well_calibrate.toml" "$EX/river_well_wells.csv" \
    --measured "$EX/river_well_measured.csv" --out "$WORK/cal" --workers "$WORKERS" --exe "$AQX2D"

mkdir -p "$DOCS"
cp "$WORK/mc/fan_lens.png" "$DOCS/ensemble_fan_lens.png"
cp "$WORK/mc/fan_east.png" "$DOCS/ensemble_fan_east.png"
cp "$WORK/mc/head_std.png" "$DOCS/ensemble_head_std.png"
cp "$WORK/cal/hydrographs.png" "$DOCS/calibrate_hydrographs.png"
cp "$WORK/cal/observed_vs_simulated.png" "$DOCS/calibrate_observed_vs_simulated.png"
echo "make_ensemble_figures.sh: figures written to $DOCS"
