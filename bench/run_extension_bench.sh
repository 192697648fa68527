#!/bin/sh
# The cost of the extension's terms on the 100 000-node benchmark model (the
# regional valley of examples/regional on a 400 x 250 grid, 50 steps of one
# day, output at the start and the end): the model as it is, against the same
# model with general-head entries on 5 % of its nodes (every twentieth node,
# C = 1E-3 /d times the nodal area, reference head the node's initial head)
# and recharge on every zone (5E-4 m/d). Each variant runs REPEATS times (3
# unless set); the report takes the smallest CPU time of the run report.
# Then a river across the valley (the node column nearest x = 3 km, C = 50 m2/d
# per node, stage 0.3 m below the initial head and bottom 0.6 m below it),
# which the wells draw below its bottom at some nodes: the outer iterations
# it takes per step, from the listing's OUTER ITERATION lines.
# Usage: bench/run_extension_bench.sh [build-directory]
set -e
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-bench}
steps=50
repeats=${REPEATS:-3}
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target aqx2d >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/model"
cp "$src/examples/regional/aqx2d.fnames" "$work/model/"
(cd "$work/model" && /usr/bin/python3 "$src/examples/regional/make_model.py" --nx 400 --ny 250 --steps $steps)

/usr/bin/python3 - "$work" <<'EOF2'
import shutil
import sys

work = sys.argv[1]
mesh = open(f"{work}/model/mesh.dat").read().split()
nzone, n, nt = int(mesh[0]), int(mesh[2]), int(mesh[3])
tri = [int(v) for v in mesh[4:4 + 4 * nt]]
xy = [float(v) for v in mesh[4 + 4 * nt:4 + 4 * nt + 2 * n]]
heads = open(f"{work}/model/heads.dat").read().split()
h0 = [float(v) for v in heads[2:2 + n]] if heads[0] != "0" else [float(heads[2])] * n
area = [0.0] * (n + 1)
for e in range(nt):
    a, b, c = tri[4 * e:4 * e + 3]
    (x1, y1), (x2, y2), (x3, y3) = ((xy[2 * (k - 1)], xy[2 * k - 1]) for k in (a, b, c))
    share = 0.5 * abs((x2 - x1) * (y3 - y1) - (x3 - x1) * (y2 - y1)) / 3
    for k in (a, b, c):
        area[k] += share


def variant(name, entries, maxout, recharge):
    shutil.copytree(f"{work}/model", f"{work}/{name}")
    ext = ""
    if entries:
        ext += "boundaries hd.dat\n"
        with open(f"{work}/{name}/hd.dat", "w") as f:
            f.write(f"{len(entries)} {maxout}\n")
            for node, kind, c, bottom, _ in entries:
                f.write(f"{node} {kind} 1 {c!r} {bottom!r}\n")
            f.write("0.0\n" + " ".join(repr(s) for *_, s in entries) + "\n")
    if recharge:
        ext += "recharge recharge.dat\n"
        with open(f"{work}/{name}/recharge.dat", "w") as f:
            f.write("0.0\n" + " ".join(["5E-4"] * nzone) + "\n")
    with open(f"{work}/{name}/aqx2d.ext", "w") as f:
        f.write(ext + "budget budget.out\n")


variant("extended", [(k, 1, 1e-3 * area[k], 0.0, h0[k - 1]) for k in range(1, n + 1, 20)], 1, True)
x_river = min({xy[2 * (k - 1)] for k in range(1, n + 1)}, key=lambda x: abs(x - 3000.0))
river = [k for k in range(1, n + 1) if xy[2 * (k - 1)] == x_river]
variant("river", [(k, 2, 50.0, h0[k - 1] - 0.6, h0[k - 1] - 0.3) for k in river], 30, False)
print(f"model: N = {n}, NT = {nt}, {nzone} zones; general heads on {len(range(1, n + 1, 20))} nodes; "
      f"a river of {len(river)} nodes")
EOF2

for variant in model extended river; do
  for r in $(seq "$repeats"); do
    "$build/aqx2d" "$work/$variant" 2>"$work/$variant/err.txt" || { cat "$work/$variant/err.txt"; exit 1; }
    cp "$work/$variant/listing.out" "$work/$variant/listing.$r"
  done
done

/usr/bin/python3 - "$work" "$repeats" $steps <<'EOF2'
import re
import sys

work, repeats, steps = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])


def cpu(variant, label):
    best = None
    for r in range(1, repeats + 1):
        text = open(f"{work}/{variant}/listing.{r}").read()
        v = float(re.search(re.escape(label) + r"\s*=\s*([0-9.]+) SECONDS", text).group(1))
        best = v if best is None else min(best, v)
    return best


rows = [("whole run", "TOT CPU FOR THE SIMULATION"), ("solve", "TOT CPU FOR ASS & SOLN OF LINEAR SYS"),
        ("  5 boundary conditions", "TOT CPU FOR BC CONTRIBUTIONS TO RHS"),
        ("  6 factorization, CG, residual", "TOT CPU FOR LINEAR SOLVER & RESIDUAL"),
        ("balance", "TOT CPU FOR DIR B-FLX, MASS BAL, & HG"), ("overhead", "TOT CPU FOR OVERHEAD (SEE CODE DESC.)")]
print(f"CPU seconds, smallest of {repeats} runs, {steps} steps:      model   + GHB 5 % and recharge    change")
for text, label in rows:
    a, b = cpu("model", label), cpu("extended", label)
    change = f"{100 * (b - a) / a:+.1f} %" if a > 0 else "-"
    print(f"  {text:40s} {a:9.2f} {b:24.2f} {change:>10s}")
listing = open(f"{work}/extended/listing.1").read()
iters = [int(v) for v in re.findall(r"TOTAL NUMBER OF LINEAR ITERATIONS\s*=\s*(\d+)", listing)]
base = [int(v) for v in re.findall(r"TOTAL NUMBER OF LINEAR ITERATIONS\s*=\s*(\d+)",
                                   open(f"{work}/model/listing.1").read())]
print(f"linear iterations: {base[0]} (model), {iters[0]} (with the extension)")

text = open(f"{work}/river/listing.1").read()
per_step = [len(re.findall(r"OUTER ITERATION +\d+:", step)) for step in text.split("PASSO TEMPORALE N.")[1:]]
switching = len(re.findall(r"OUTER ITERATION +\d+: +[1-9]\d* RIVER", text))
print(f"river: {len(per_step)} steps, {sum(per_step)} solves, {sum(per_step) / len(per_step):.2f} outer iterations "
      f"per step on average (most {max(per_step)}); {switching} solves were followed by a change of state")
print(f"river run: whole run {cpu('river', 'TOT CPU FOR THE SIMULATION'):.2f} s CPU")
EOF2
