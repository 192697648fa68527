#!/usr/bin/python3
"""Benchmark of the toolkit beside the run on a model that writes many levels.

The regional valley of examples/regional on a 400 x 250 grid (100 000 nodes,
198 702 triangles), 50 steps of one day, read and written again by the
toolkit with IPRT 4 and an output time at every step: the run writes 51
distinct time levels to all four result files (about 870 MB of text).

Measured, each the smallest of --repeats runs in a child process whose peak
resident memory comes from resource.getrusage(RUSAGE_CHILDREN) of a fresh
intermediate process (so one figure per command; with several jobs it is the
largest single process): the simulator's run; aqx2d-vtk with one job and with
--jobs; aqx2d-plot --drawdown (every level's head and drawdown maps, 104
figures) with --jobs, and with one job once. Also, in this process, the
reading of the four result files level by level (in blocks) and, once, of the
nodal heads by the line-by-line reading; and the memory a one-job conversion
allocates beyond the model, as tracemalloc counts it. The machine's load average is
printed before and after: it is shared, and the minima are the figures to
quote.

Usage: AQX2D=build/aqx2d PYTHONPATH=python /usr/bin/python3 python/bench/bench_toolkit.py [--repeats 3] [--jobs J]
"""

import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import tracemalloc

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from aqx2d_tools import Model  # noqa: E402
from aqx2d_tools.formats import results  # noqa: E402
from aqx2d_tools.runner import find_executable  # noqa: E402
from aqx2d_tools.runs.output import read_run_output  # noqa: E402
from aqx2d_tools.runs.parallel import default_jobs  # noqa: E402
from aqx2d_tools.runs.vtu_series import VtkSettings, convert  # noqa: E402

REGIONAL = os.path.join(os.path.dirname(os.path.dirname(HERE)), "examples", "regional")
STEPS = 50


def measured(argv, cwd=None):
    """(wall seconds, peak RSS in MB) of one command, run under a fresh intermediate process."""
    probe = ("import json, resource, subprocess, sys, time\n"
             "t = time.perf_counter()\n"
             "p = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)\n"
             "wall = time.perf_counter() - t\n"
             "if p.returncode not in (0, 3): sys.exit(p.stderr.decode(errors='replace'))\n"
             "print(json.dumps([wall, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0]))\n")
    out = subprocess.run([sys.executable, "-c", probe] + argv, cwd=cwd, capture_output=True, text=True, check=True,
                         env=dict(os.environ, MPLBACKEND="Agg"))
    return tuple(json.loads(out.stdout))


def best(argv, repeats, cwd=None):
    """The smallest wall time and the smallest peak RSS of `repeats` runs."""
    runs = [measured(argv, cwd) for _ in range(repeats)]
    return min(r[0] for r in runs), min(r[1] for r in runs)


def tool(name):
    return [sys.executable, "-m", f"aqx2d_tools.commands.{name}"]


def level_bytes(n, nt):
    """The bytes of the arrays of one VTU level: points, cells, point and cell data."""
    points = 24 * n + 8 * n + 8 * n + 24 * n + 4 * n  # points, head, drawdown, darcy_flux, boundary_type
    cells = 24 * nt + 8 * nt + nt + 4 * nt + 4 * 8 * nt + 8 * nt + 24 * nt  # cells, zone, 4 properties, 2 results
    return points + cells


def traced_conversion(directory, output):
    """(MB held between levels, MB at the peak) of a one-job conversion in this process, as
    tracemalloc counts them from the moment the model and the levels' headers are read."""
    tracemalloc.start()
    marks = []

    class Marks:
        def __init__(self, _total):
            marks.append(tracemalloc.get_traced_memory()[0])
            tracemalloc.reset_peak()

        def step(self, _detail):
            marks.append(tracemalloc.get_traced_memory()[0])

        def finish(self):
            pass

    convert(VtkSettings(directory=directory, output=output, jobs=1), progress=Marks)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    shutil.rmtree(output)
    return (marks[1] - marks[0]) / 2 ** 20, (peak - marks[0]) / 2 ** 20


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=default_jobs())
    ap.add_argument("--nx", type=int, default=400)
    ap.add_argument("--ny", type=int, default=250)
    args = ap.parse_args()
    exe = find_executable()
    load_before = os.getloadavg()
    work = tempfile.mkdtemp(prefix="aqx2d-bench-toolkit-")
    try:
        source = os.path.join(work, "source")
        os.makedirs(source)
        shutil.copy(os.path.join(REGIONAL, "aqx2d.fnames"), source)
        subprocess.run([sys.executable, os.path.join(REGIONAL, "make_model.py"), "--nx", str(args.nx), "--ny",
                        str(args.ny), "--steps", str(STEPS)], cwd=source, check=True)
        model = Model.read(source)
        model.params.iprt = 4  # all four result files
        model.set_output_times([float(k) for k in range(1, STEPS + 1)])
        target = os.path.join(work, "model")
        model.write(target)

        rows = []
        t_run, m_run = best([exe], args.repeats, cwd=target)
        rows.append(("simulator run", t_run, m_run))
        sizes = sum(os.path.getsize(os.path.join(target, model.files.names[u])) for u in (40, 41, 42, 51))

        held = traced_conversion(target, os.path.join(work, "vtk-traced"))  # first: nothing read is kept yet
        t0 = time.perf_counter()
        run = read_run_output(target, lazy=True)
        for k in range(len(run.heads)):
            run.heads[k].data
            for unit in run.series:
                run.series[unit][k].data
        t_read = time.perf_counter() - t0
        rows.append(("the 4 result files read in blocks", t_read, None))
        t0 = time.perf_counter()
        results._line_node_blocks(os.path.join(target, model.files.names[40]), model.n, 3, "node")
        rows.append(("the heads file read line by line", time.perf_counter() - t0, None))

        out = os.path.join(work, "vtk")
        t, m = best(tool("vtk") + [target, "-o", out, "--jobs", "1"], args.repeats)
        rows.append(("aqx2d-vtk --jobs 1", t, m))
        t, m = best(tool("vtk") + [target, "-o", out, "--jobs", str(args.jobs)], args.repeats)
        rows.append((f"aqx2d-vtk --jobs {args.jobs}", t, m))
        shutil.rmtree(out)
        t_base, m_base = best([sys.executable, "-c", f"from aqx2d_tools.runs.output import read_run_output; "
                                                     f"read_run_output({target!r}, lazy=True).initial_heads"],
                              args.repeats)
        rows.append(("python, the model and one level read", t_base, m_base))

        plots = os.path.join(work, "plots")
        t, m = best(tool("plot") + [target, "-o", plots, "--drawdown", "--jobs", str(args.jobs)], args.repeats)
        rows.append((f"aqx2d-plot --drawdown --jobs {args.jobs}", t, m))
        t, m = best(tool("plot") + [target, "-o", plots, "--drawdown", "--jobs", "1"], 1)
        rows.append(("aqx2d-plot --drawdown --jobs 1 (once)", t, m))
        figures = len(os.listdir(plots))
        levels = len(run.heads)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    load_after = os.getloadavg()

    print(f"model: N = {model.n}, NT = {model.nt}, {STEPS} steps, {levels} distinct time levels in the four "
          f"result files ({sizes / 1e6:.0f} MB), {figures} figures")
    print(f"machine: {os.cpu_count()} cores, load average {load_before[0]:.1f} before, {load_after[0]:.1f} after; "
          f"smallest of {args.repeats} runs")
    one = level_bytes(model.n, model.nt) / 2 ** 20
    print(f"one level's arrays in a VTU file: {one:.1f} MB; twice that: {2 * one:.1f} MB")
    print(f"a one-job conversion's own allocations (tracemalloc, beyond the model): {held[0]:.1f} MB held between "
          f"levels (the mesh and shared arrays encoded once), {held[1]:.1f} MB at the peak, so "
          f"{held[1] - held[0]:.1f} MB for the level in flight")
    print(f"{'what':<42} {'seconds':>8} {'of the run':>11} {'peak RSS MB':>12}")
    for what, seconds, rss in rows:
        print(f"{what:<42} {seconds:8.2f} {seconds / t_run:10.1%} {'' if rss is None else f'{rss:12.0f}'}")


if __name__ == "__main__":
    main()
