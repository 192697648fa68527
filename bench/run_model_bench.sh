#!/bin/sh
# Whole-run benchmark: a transient model of 100 000 nodes (the regional
# valley of examples/regional on a 400 x 250 grid, 198 702 triangles), 50
# steps of one day with IPRT = 4, run twice: with the detailed output at the
# start and the end only, and at every step. Reports, from the run report at
# the end of each listing, the CPU time per step of the solve, its six phases,
# the balance and the overhead; the cost of writing the result files of one
# output time (the difference of the two runs over the 50 extra blocks)
# against one step's solve; and the peak resident memory of the process
# (/usr/bin/time -v) against the bytes of the arrays the model needs.
# Usage: bench/run_model_bench.sh [build-directory]
set -e
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-bench}
steps=50
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target aqx2d >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for variant in ends every; do
  dir="$work/$variant"
  mkdir "$dir"
  cp "$src/examples/regional/aqx2d.fnames" "$dir/"
  if [ "$variant" = every ]; then every=--every-step; else every=; fi
  (cd "$dir" && /usr/bin/python3 "$src/examples/regional/make_model.py" --nx 400 --ny 250 --steps $steps $every)
  /usr/bin/time -v "$build/aqx2d" "$dir" 2>"$dir/time.txt" || { cat "$dir/time.txt"; exit 1; }
done

/usr/bin/python3 - "$work" $steps <<'EOF'
import re
import sys

work, steps = sys.argv[1], int(sys.argv[2])


def report(variant):
    text = open(f"{work}/{variant}/listing.out").read()
    def seconds(label):
        return float(re.search(re.escape(label) + r"\s*=\s*([0-9.]+) SECONDS", text).group(1))
    def count(label):
        return int(re.search(re.escape(label) + r"\s*=\s*([0-9]+)", text).group(1))
    r = {k: seconds(k) for k in (
        "TOT CPU FOR THE SIMULATION", "TOT CPU FOR ASS & SOLN OF LINEAR SYS", "TOT CPU FOR DIR B-FLX, MASS BAL, & HG",
        "TOT CPU FOR OVERHEAD (SEE CODE DESC.)", "TOT CPU FOR INIT. OF SYSTEM MATRICES",
        "TOT CPU FOR LOCAL SYSTEM ASSEMBLY", "TOT CPU FOR RHS CALCULATION W/O BC'S",
        "TOT CPU FOR GLOBAL LHS SYSTEM MATRIX", "TOT CPU FOR BC CONTRIBUTIONS TO RHS",
        "TOT CPU FOR LINEAR SOLVER & RESIDUAL")}
    for k in ("N     (# OF NODES)", "NT    (# OF TRIANGLES)", "NP    (TOTAL # OF DIRICHLET NODES)",
              "NQ   (# OF NEUMANN NODES)", "NTERM (# OF NONZERO TERMS IN SYS. MAT.)", "N1     (NUM. MAX CONTATTI NODALI)",
              "TOTAL NUMBER OF TIME STEPS", "TOTAL NUMBER OF LINEAR ITERATIONS"):
        r[k] = count(k)
    t = open(f"{work}/{variant}/time.txt").read()
    r["rss_kb"] = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", t).group(1))
    r["wall"] = re.search(r"Elapsed \(wall clock\) time.*: (\S+)", t).group(1)
    return r


ends, every = report("ends"), report("every")
assert ends["TOTAL NUMBER OF TIME STEPS"] == steps
N, NT, NTERM = ends["N     (# OF NODES)"], ends["NT    (# OF TRIANGLES)"], ends["NTERM (# OF NONZERO TERMS IN SYS. MAT.)"]
NP, NQ, N1 = ends["NP    (TOTAL # OF DIRICHLET NODES)"], ends["NQ   (# OF NEUMANN NODES)"], ends["N1     (NUM. MAX CONTATTI NODALI)"]
print(f"model: N = {N}, NT = {NT}, NTERM = {NTERM}, NP = {NP}, NQ = {NQ}, {steps} steps, IPRT = 4")
print(f"linear iterations: {ends['TOTAL NUMBER OF LINEAR ITERATIONS']} "
      f"({ends['TOTAL NUMBER OF LINEAR ITERATIONS'] / steps:.1f} per step)")
print()
print("CPU per step, output only at the start and the end (run report / steps):")
names = [("solve (boundary values, assembly, solve)", "TOT CPU FOR ASS & SOLN OF LINEAR SYS"),
         ("  1 zero the matrices", "TOT CPU FOR INIT. OF SYSTEM MATRICES"),
         ("  2 element matrices and assembly", "TOT CPU FOR LOCAL SYSTEM ASSEMBLY"),
         ("  3 right-hand side", "TOT CPU FOR RHS CALCULATION W/O BC'S"),
         ("  4 left-hand side", "TOT CPU FOR GLOBAL LHS SYSTEM MATRIX"),
         ("  5 boundary conditions", "TOT CPU FOR BC CONTRIBUTIONS TO RHS"),
         ("  6 factorization, CG, residual", "TOT CPU FOR LINEAR SOLVER & RESIDUAL"),
         ("balance", "TOT CPU FOR DIR B-FLX, MASS BAL, & HG"),
         ("overhead (input, start-up, velocities, output)", "TOT CPU FOR OVERHEAD (SEE CODE DESC.)"),
         ("whole run", "TOT CPU FOR THE SIMULATION")]
for text, key in names:
    print(f"  {text:48s} {1000 * ends[key] / steps:9.2f} ms   (run total {ends[key]:.2f} s)")
solve = ends["TOT CPU FOR ASS & SOLN OF LINEAR SYS"] / steps
extra = (every["TOT CPU FOR THE SIMULATION"] - ends["TOT CPU FOR THE SIMULATION"]) / steps
print()
print(f"result files of one output time (units 40, 41, 42, 51; {steps} extra blocks): {1000 * extra:.2f} ms CPU, "
      f"{extra / solve:.2f} x one step's solve ({1000 * solve:.2f} ms)")
print(f"wall clock: {ends['wall']} (start and end output), {every['wall']} (output at every step)")

# The arrays of the run (each holds one unused entry 0, left out here), at IPRT 4 in the plane form.
per_node = 8 * 14 + 4 * 2        # X Y HEAD_OLD HEAD_NEW RHS RHS_WITHOUT_BC NODE_AREA NODAL_STORAGE
                                 # NODAL_VELOCITY_X/Y PCG_WORK(4, the scheduled solve's); ROW_START ELEMENTS_PER_NODE
per_triangle = 4 * 8 + 8 * 12    # ELEMENT_NODES(4) TERM_INDEX(3) AREA_SIGN; THICKNESS AREA INVERSE_AREA
                                 # BASIS_B(3) BASIS_C(3) ELEMENT_HEADS ELEMENT_VELOCITY_X/Y
per_term = 4 + 8 + 8             # COLUMN_INDEX, STIFF, STORAGE_MATRIX
boundary = NP * (4 + 6 * 8) + NQ * (4 + 3 * 8)
arrays = N * per_node + NT * per_triangle + NTERM * per_term + boundary
build_area = N * N1 * 4          # COLUMN_INDEX holds N x N1 slots while the pattern is built
print()
print("memory:")
print(f"  per node {per_node} B x {N} = {N * per_node / 1e6:.1f} MB; per triangle {per_triangle} B x {NT} = "
      f"{NT * per_triangle / 1e6:.1f} MB; per term {per_term} B x {NTERM} = {NTERM * per_term / 1e6:.1f} MB; "
      f"boundary {boundary / 1e6:.2f} MB")
print(f"  arrays of the run: {arrays / 1e6:.1f} MB (+ {build_area / 1e6:.1f} MB of pattern work area while it is built)")
for name, r in (("start and end output", ends), ("output at every step", every)):
    print(f"  peak resident set ({name}): {r['rss_kb'] / 1e3:.1f} MB = {1e3 * r['rss_kb'] / arrays:.2f} x the arrays")
EOF
