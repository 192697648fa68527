#!/usr/bin/python3
"""Large models: a 1,000,000-node transient run on a structured and on a Delaunay mesh.

Both meshes cover the regional valley of examples/regional (6 km by 4 km, its zones, river, east inflow
and wells) with nx x ny nodes numbered row by row: the structured one is that example's grid
(make_model.py), the Delaunay one the same grid's points moved at random by up to 0.3 times the spacing
and triangulated by scipy's Delaunay (Qhull). Each runs with --capacity large, steps of one day, the
heads written at the start and the end only, without the option and with --threads K for each K given.

Every configuration runs twice as many steps as once more (S1 and S2 steps, default 1 and 3), each
REPEATS times; the minimum wall time of each is taken, and their difference over the extra steps gives
the time per step, free of the start-up (reading 85 MB of input) and of the result files, and the
difference of the iterations (from the balance log) the time per iteration. Beside them: the bytes an
iteration moves (each array counted once per pass that reads or writes it, as bench_solver counts
them, from N and NTERM of the model), that over the time per iteration, and against a triad
a(i) = b(i) + s c(i) on one core measured in memory before the runs (bench_solver's BM_Triad/-1);
the peak resident memory (wait4) of the longer run, in bytes per node; the one-minute load average
of the machine before each configuration, which the machine's other work adds. At 100,489 and
1,000,000 nodes, when bench_streamed_iteration is built beside bench_solver, the floor under the
iteration: the time of its bytes passed over in row order with no sum waiting for another.

    bench/large_model_bench.py [--exe build/aqx2d] [--bench-solver build/bench_solver] [--nx 1000 --ny 1000]
                               [--threads 1,2,4,8,15] [--steps 1,3] [--repeats 2] [--meshes structured,delaunay]
                               [--work DIR]
"""

import argparse
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
INPUTS = ["mesh.dat", "dirichlet.dat", "neumann.dat", "zones.dat", "heads.dat", "thickness.dat"]


def regional():
    """The regional example's generator, for its zones, river, inflow and wells."""
    model_source = importlib.util.spec_from_file_location("make_model", ROOT / "examples" / "regional" / "make_model.py")
    module = importlib.util.module_from_spec(model_source)
    model_source.loader.exec_module(module)
    return module


def write_params(path, steps):
    """Backward Euler, lumped storage; steps of one day; the heads at the start and the end only."""
    path.write_text("1\n1.0 1 0\n400 1.0E-10\n" f"1.0 1.0 {steps}.0\n0.0 1.0\n1 0\n0\n")


def structured_model(base, nx, ny):
    base.mkdir(parents=True, exist_ok=True)
    shutil.copy(ROOT / "examples" / "regional" / "aqx2d.fnames", base / "aqx2d.fnames")
    subprocess.run([sys.executable, str(ROOT / "examples" / "regional" / "make_model.py"), "--nx", str(nx),
                    "--ny", str(ny), "--steps", "1"], cwd=base, check=True)


def delaunay_model(base, nx, ny, seed=1):
    """The regional valley on a Delaunay mesh of the grid's points, moved at random."""
    from scipy.spatial import Delaunay

    r = regional()
    base.mkdir(parents=True, exist_ok=True)
    shutil.copy(ROOT / "examples" / "regional" / "aqx2d.fnames", base / "aqx2d.fnames")
    dx, dy = r.LX / (nx - 1), r.LY / (ny - 1)
    rng = np.random.default_rng(seed)
    i, j = np.meshgrid(np.arange(nx), np.arange(ny))  # row by row: node j * nx + i + 1
    x = (i * dx).ravel().astype(float)
    y = (j * dy).ravel().astype(float)
    inner = ((i > 0) & (i < nx - 1) & (j > 0) & (j < ny - 1)).ravel()
    x[inner] += rng.uniform(-0.3, 0.3, inner.sum()) * dx
    y[inner] += rng.uniform(-0.3, 0.3, inner.sum()) * dy
    # Boundary points slide along their edge only, so the outline stays the rectangle.
    edge_x = (((j == 0) | (j == ny - 1)) & (i > 0) & (i < nx - 1)).ravel()
    edge_y = (((i == 0) | (i == nx - 1)) & (j > 0) & (j < ny - 1)).ravel()
    x[edge_x] += rng.uniform(-0.3, 0.3, edge_x.sum()) * dx
    y[edge_y] += rng.uniform(-0.3, 0.3, edge_y.sum()) * dy
    tri = Delaunay(np.column_stack([x, y])).simplices.astype(np.int64)
    a, b, c = tri[:, 0], tri[:, 1], tri[:, 2]
    area2 = (x[b] - x[a]) * (y[c] - y[a]) - (x[c] - x[a]) * (y[b] - y[a])
    keep = np.abs(area2) > 1e-9 * dx * dy  # Qhull's flat triangles on the straight edges, if any
    tri = tri[keep]
    if np.unique(tri).size != nx * ny:
        raise SystemExit("the Delaunay mesh leaves points out")
    flip = area2[keep] < 0.0
    tri[flip] = tri[flip][:, [0, 2, 1]]  # counterclockwise
    cx = x[tri].mean(axis=1)
    cy = y[tri].mean(axis=1)
    zone = np.array([r.zone_of(px, py) for px, py in zip(cx, cy)], dtype=np.int64)
    n = nx * ny
    # N1: the diagonal and every higher neighbour of the fullest row.
    lo = np.minimum(np.minimum(tri[:, 0], tri[:, 1]), tri[:, 2])
    hi = np.maximum(np.maximum(tri[:, 0], tri[:, 1]), tri[:, 2])
    mid = tri.sum(axis=1) - lo - hi
    pairs = np.unique(np.concatenate([lo * n + mid, lo * n + hi, mid * n + hi]))
    n1 = int(np.bincount(pairs // n, minlength=n).max()) + 1
    with open(base / "mesh.dat", "w") as f:
        f.write(f"{len(r.ZONES)} {n1}\n{n} {len(tri)}\n")
        np.savetxt(f, np.column_stack([tri + 1, zone]), fmt="%d")
        np.savetxt(f, np.column_stack([x, y]), fmt="%.6g")
    (base / "zones.dat").write_text("".join(f"{kx} {ky} {s}\n" for kx, ky, s in r.ZONES))
    with open(base / "thickness.dat", "w") as f:
        f.write("1 0\n")
        np.savetxt(f, 30.0 + 10.0 * cy / r.LY, fmt="%.4f")
    with open(base / "heads.dat", "w") as f:
        f.write("1 0\n")
        np.savetxt(f, np.array([r.stage(py, 0.0) for py in y]) + 0.0004 * x, fmt="%.4f")
    river = [jj * nx + 1 for jj in range(ny)]
    with open(base / "dirichlet.dat", "w") as f:
        f.write(f"{len(river)}\n" + " ".join(map(str, river)) + "\n")
        for m in range(13):
            t = 30.4 * m
            f.write(f"{t:.1f}\n" + " ".join(f"{r.stage(y[k - 1], t):.4f}" for k in river) + "\n")
    east = [jj * nx + nx for jj in range(ny)]
    east_q = [r.EAST_INFLOW * dy * (0.5 if jj in (0, ny - 1) else 1.0) for jj in range(ny)]
    wells = [int(round(wy / dy)) * nx + int(round(wx / dx)) + 1 for wx, wy, _ in r.WELLS]
    with open(base / "neumann.dat", "w") as f:
        f.write(f"{len(east) + len(wells)}\n" + " ".join(map(str, east + wells)) + "\n")
        for t in r.schedule_times():
            values = east_q + [r.rate_at(series, t) for _, _, series in r.WELLS]
            f.write(f"{t:.3f}\n" + " ".join(f"{v:.6g}" for v in values) + "\n")
    return len(pairs) + n


def nterm_of(base):
    """NTERM of a model: its nodes and the node pairs its triangles couple."""
    with open(base / "mesh.dat") as f:
        f.readline()
        n, nt = map(int, f.readline().split())
        tri = np.loadtxt(f, dtype=np.int64, max_rows=nt, usecols=(0, 1, 2))
    lo, hi = tri.min(axis=1), tri.max(axis=1)
    mid = tri.sum(axis=1) - lo - hi
    return n, nt, len(np.unique(np.concatenate([lo * n + mid, lo * n + hi, mid * n + hi]))) + n


def iteration_bytes(n, nterm, grouped, threaded):
    """The bytes one iteration moves, each array once per pass that reads or writes it (twice both)."""
    v = 8.0 * n
    sweeps = 2 * (8.0 * (nterm - n) + 12.0 * n) + 6 * v  # terms, diagonals, rows; R, Q, Z (fw), Z (bw)
    if grouped:
        product = 10 * v + 4.0 * n + 8.0 * (2 * nterm - n)  # x, P, Z, Q, R; the whole rows
    else:
        product = 8.0 * nterm + 7 * v  # LHS in place; P, Z, x, Q, R
    sums = 3 * v + n  # Q.Z and R.R: Q, Z, R and the row marks
    if threaded:
        # In row order each block prepares its rows ahead of its product as one thread does (the P.Q of the
        # heads of the even blocks, REACH rows of every two blocks, read again, is not counted); by grouped
        # rows P and Q are read again for P.Q.
        product += 0 if not grouped else 2 * v
    return product + sweeps + sums


def triad(bench_solver):
    """GB/s of a one-core triad in memory: the best of three of bench_solver's BM_Triad/-1."""
    import json

    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([str(bench_solver), "--benchmark_filter=BM_Triad/-1$", "--benchmark_repetitions=3",
                        f"--benchmark_out={out.name}", "--benchmark_out_format=json"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        runs = json.load(open(out.name))["benchmarks"]
    return max(b["bandwidth"] for b in runs if b.get("run_type") == "iteration") / 1e9


def streamed_floor(bench_streamed, n):
    """ms of bench_streamed_iteration's passes over the bytes of an n-node iteration (the best of three), with
    the iteration's arrays and with the fewest bytes; None where it has no such size or is not built."""
    import json

    if n not in (100489, 1000000) or not Path(bench_streamed).exists():
        return None
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([str(bench_streamed), f"--benchmark_filter=BM_StreamedIteration/{n}/",
                        "--benchmark_repetitions=3", f"--benchmark_out={out.name}",
                        "--benchmark_out_format=json"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        runs = json.load(open(out.name))["benchmarks"]
    best = {}
    for b in runs:
        if b.get("run_type") == "iteration":
            kind = b["name"].split("/")[2]
            best[kind] = min(best.get(kind, float("inf")), b["real_time"])
    return best.get("0"), best.get("1")


def run_once(exe, run_dir, options):
    start = time.perf_counter()
    proc = subprocess.Popen([str(exe), *options, str(run_dir)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode()
    proc.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise SystemExit(f"{exe} {' '.join(options)} {run_dir}: status {code}: {err.strip()}")
    iterations = 0
    for line in (run_dir / "balance.out").read_text().splitlines()[1:]:
        iterations += int(line.split()[3])
    return wall, iterations, usage.ru_maxrss * 1024


def load_average():
    return float(Path("/proc/loadavg").read_text().split()[0])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--exe", default=str(ROOT / "build" / "aqx2d"))
    ap.add_argument("--bench-solver", default=str(ROOT / "build" / "bench_solver"))
    ap.add_argument("--nx", type=int, default=1000)
    ap.add_argument("--ny", type=int, default=1000)
    ap.add_argument("--threads", default="1,2,4,8,15")
    ap.add_argument("--steps", default="1,3")
    ap.add_argument("--repeats", type=int, default=2)
    ap.add_argument("--meshes", default="structured,delaunay")
    ap.add_argument("--work", default=None, help="where the models are made (default: a temporary directory)")
    args = ap.parse_args()
    s1, s2 = map(int, args.steps.split(","))
    configs = [("default", [])] + [(f"--threads {k}", ["--threads", k]) for k in args.threads.split(",") if k]
    work = Path(args.work) if args.work else Path(tempfile.mkdtemp(prefix="aqx2d-large-"))
    bandwidth = triad(args.bench_solver) if Path(args.bench_solver).exists() else float("nan")
    print(f"machine: {os.cpu_count()} cores, load average {load_average():.2f} before the runs; "
          f"one-core triad in memory {bandwidth:.1f} GB/s")
    try:
        for mesh in args.meshes.split(","):
            base = work / mesh
            t0 = time.perf_counter()
            if not (base / "mesh.dat").exists():
                (structured_model if mesh == "structured" else delaunay_model)(base, args.nx, args.ny)
            n, nt, nterm = nterm_of(base)
            # The start-up's choice of product form on these meshes: by grouped rows on the Delaunay one up to
            # 4,000,000 terms in whole rows (2 NTERM - N), in row order above.
            grouped = mesh == "delaunay" and 2 * nterm - n <= 4000000
            print(f"\n{mesh}: N = {n}, NT = {nt}, NTERM = {nterm} (made in {time.perf_counter() - t0:.0f} s)")
            floor = streamed_floor(Path(args.bench_solver).parent / "bench_streamed_iteration", n)
            if floor:
                print(f"the iteration's bytes passed over in row order, no sum waiting (bench_streamed_iteration): "
                      f"{floor[0]:.2f} ms, the fewest bytes {floor[1]:.2f} ms")
            print("| run | s/step | iterations/step | ms/iteration | MB/iteration | GB/s | x triad | peak MB "
                  "| B/node | load |")
            print("|---|---|---|---|---|---|---|---|---|---|")
            first = None
            for name, options in configs:
                run_dir = work / f"{mesh}-run"
                run_dir.mkdir(exist_ok=True)
                shutil.copy(base / "aqx2d.fnames", run_dir / "aqx2d.fnames")
                for f in INPUTS:
                    if not (run_dir / f).exists():
                        os.symlink(base / f, run_dir / f)
                load = load_average()
                best = {}
                for steps in (s1, s2):
                    write_params(run_dir / "params.dat", steps)
                    results = [run_once(args.exe, run_dir, ["--capacity", "large", *options])
                               for _ in range(args.repeats)]
                    best[steps] = (min(r[0] for r in results), results[0][1], max(r[2] for r in results))
                per_step = (best[s2][0] - best[s1][0]) / (s2 - s1)
                iterations = (best[s2][1] - best[s1][1]) / (s2 - s1)
                per_iteration = per_step / iterations
                moved = iteration_bytes(n, nterm, grouped, bool(options))
                rate = moved / per_iteration / 1e9
                peak = best[s2][2]
                if name == "--threads 1":
                    first = per_step
                speed = f" ({first / per_step:.2f}x --threads 1)" if first and name != "--threads 1" and options else ""
                print(f"| {name}{speed} | {per_step:.2f} | {iterations:.0f} | {per_iteration * 1e3:.2f} | "
                      f"{moved / 1e6:.0f} | {rate:.1f} | {rate / bandwidth:.2f} | {peak / 1e6:.0f} | "
                      f"{peak / n:.0f} | {load:.1f} |", flush=True)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
