#!/usr/bin/python3
"""Benchmark of the toolkit's library on a model of 100 000 nodes.

The regional valley of examples/regional on a 400 x 250 grid (100 000 nodes,
198 702 triangles), 40 steps of one day, with output times set so that the
run writes 20 time levels (the start, 18 output times, the end) for nine
observation times. Measures, each the best of three: Model.read of the model
directory, Model.write of it, and the extraction of 50 wells at the nine
times plus two flux sums from the run's results (a fresh result each time,
so the heads file is read every time); and, once, the simulator's run of the
model (wall time, and its own CPU total from the listing). The aim: reading
and writing the model each take less than a tenth of the run.

Usage: AQX2D=build/aqx2d PYTHONPATH=python /usr/bin/python3 python/bench/bench_model_obs.py
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from aqx2d_tools import Model, load_results  # noqa: E402
from aqx2d_tools.observations import extract, output_times_for, requests  # noqa: E402
from aqx2d_tools.runner import find_executable  # noqa: E402

REPEATS = 3
REGIONAL = os.path.join(os.path.dirname(os.path.dirname(HERE)), "examples", "regional")


def best(f, repeats=REPEATS):
    times, value = [], None
    for _ in range(repeats):
        t = time.perf_counter()
        value = f()
        times.append(time.perf_counter() - t)
    return min(times), value


def main():
    exe = find_executable()
    work = tempfile.mkdtemp(prefix="aqx2d-bench-")
    try:
        source = os.path.join(work, "source")
        os.makedirs(source)
        shutil.copy(os.path.join(REGIONAL, "aqx2d.fnames"), source)
        subprocess.run([sys.executable, os.path.join(REGIONAL, "make_model.py"), "--nx", "400", "--ny", "250",
                        "--steps", "40"], cwd=source, check=True)
        t_read, model = best(lambda: Model.read(source))
        # nine observation times, each between the steps 4k + 1 and 4k + 2: 18 output times, 20 levels
        schedule = model.schedule()
        obs_times = [0.5 * (schedule.time_of_step(4 * k + 1) + schedule.time_of_step(4 * k + 2)) for k in range(9)]
        model.set_output_times(output_times_for(model, obs_times))
        model.params.iprt = 4
        target = os.path.join(work, "model")
        t_write, _ = best(lambda: model.write(target))

        before = os.times()
        t = time.perf_counter()
        proc = subprocess.run([exe], cwd=target, capture_output=True, timeout=3600)
        t_run = time.perf_counter() - t
        after = os.times()
        if proc.returncode != 0:
            sys.exit(f"the run failed: {proc.stderr.decode(errors='replace')}")
        cpu_children = (after.children_user - before.children_user) + (after.children_system - before.children_system)
        with open(os.path.join(target, model.files.names[6]), encoding="latin-1") as f:
            m = re.search(r"TOT CPU FOR THE SIMULATION\s*=\s*([0-9.]+) SECONDS", f.read())
        cpu_listing = float(m.group(1)) if m else float("nan")

        rng = np.random.default_rng(1)
        wells = pd.DataFrame({"name": [f"w{k}" for k in range(50)],
                              "x": rng.uniform(10.0, 5990.0, 50), "y": rng.uniform(10.0, 3990.0, 50)})
        req = requests(wells, None, obs_times)
        flux = pd.DataFrame({"name": ["dirichlet_inflow", "neumann_outflow"] * 9, "time": np.repeat(obs_times, 2)})
        req = pd.concat([req, flux], ignore_index=True)
        t_obs, obs = best(lambda: extract(load_results(target, model), wells, req))
        levels = len(load_results(target, model).steps)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"model: N = {model.n}, NT = {model.nt}, {len(schedule)} steps, {levels} time levels written "
          f"(IPRT 4), {len(obs)} observations ({len(wells)} wells x {len(obs_times)} times + 18 flux sums)")
    print(f"{'what':<40} {'seconds':>9} {'of the run':>11}")
    rows = [("simulator run (wall)", t_run), ("simulator CPU (process, children)", cpu_children),
            ("simulator CPU (its listing)", cpu_listing), ("Model.read", t_read), ("Model.write", t_write),
            ("observation extraction (heads read anew)", t_obs)]
    for what, seconds in rows:
        print(f"{what:<40} {seconds:9.3f} {seconds / t_run:10.1%}")


if __name__ == "__main__":
    main()
