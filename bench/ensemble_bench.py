#!/usr/bin/python3
"""Throughput of ensembles and cost of calibrations on a Dask cluster.

Throughput: 64 realizations of a 20,000-node model (a 200 x 100 grid with a
river, a well and three zones, run about one second) on local clusters of 1,
2, 4, 8 workers and one per core. Reports runs per minute, the speed-up over
one worker, the simulator's own time per run, the engine's work per run on
the worker (edited input files written, results read and observed) and what
is left of the wall time: scheduling, the client's tables, and workers idle
at the end when the runs do not divide evenly.

Calibration: the synthetic problem of the tests (three conductivities and a
storage coefficient from five wells at five times, started a factor of 10
away) on the same grid, on 1 and on 8 workers: runs and wall time to
convergence.

    bench/ensemble_bench.py [--exe build/aqx2d] [--workers 1,2,4,8,all] [--runs 64] [--skip-calibration]
"""

import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "python"), str(ROOT / "python" / "tests")]

from aqx2d_tools.ensemble.calibration import CalibrationSettings, batch_runner, fit, prepare_calibration  # noqa: E402
from aqx2d_tools.ensemble.cluster import (Batch, ClusterSettings, check_workers, default_workers,  # noqa: E402
                                        open_client)
from aqx2d_tools.ensemble.job import EnsembleSettings, prepare_job  # noqa: E402
from aqx2d_tools.ensemble.tables import EnsembleFiles, Record  # noqa: E402
from aqx2d_tools.runs.observations import observe, read_wells  # noqa: E402

from ensemble_support import (K_CLAY, K_SAND, parameters_text, truth_observations, write_measured,  # noqa: E402
                              zone_edits, zone_parameters)
from ensemble_support import write_case as test_case  # noqa: E402

# the sand's conductivity loguniform between its bounds, the clay's lognormal: no transforms, no bounds for the clay
PARAMS = parameters_text({**K_SAND, "transform": None}, {**K_CLAY, "lower": None, "upper": None, "transform": None})
TIMES = [1.2e4, 4e4, 1e5, 1.6e5, 1.9e5]


def write_case(root: Path, steps: int) -> dict:
    """The 20,000-node model with `steps` steps of equal size to 2e5 s."""
    case = test_case(root, nx=200, ny=100, tmax=2.0e5, deltat=2.0e5 / steps, dtmagm=1.0, dtmax=2.0e5 / steps)
    case["params"].write_text(PARAMS, encoding="utf-8")
    return case


def one_run_seconds(case: dict, exe: str) -> float:
    t = time.perf_counter()
    observe(case["model"], read_wells(case["wells"]), times=TIMES, exe=exe)
    return time.perf_counter() - t


def throughput(case: dict, exe: str, k: int, runs: int, work: Path) -> dict:
    s = EnsembleSettings(directory=str(case["model"]), parameters=str(case["params"]), wells=str(case["wells"]),
                         out=str(work / f"out{k}"), n=runs, seed=1, times=TIMES, exe=exe)
    job = prepare_job(s)
    files = EnsembleFiles(s.out, [p.name for p in job.params], job.points)
    os.makedirs(s.out)
    files.start(job.fingerprint)
    t0 = time.perf_counter()
    with open_client(ClusterSettings(workers=k)) as client:
        threads = check_workers(client, exe)
        started = time.perf_counter()
        warm = Batch(client, job.setup, tag="warm")  # every worker imports the library and reads the setup once
        warm.submit([(f"w{j}", job.values[0]) for j in range(threads)])
        list(warm.results())
        t1 = time.perf_counter()
        batch = Batch(client, job.setup)
        batch.submit(list(zip(job.numbers, job.values.tolist())))
        sim, engine = [], []
        for res in batch.results():
            assert res.status == "ok", (res.status, res.message)
            files.append(Record(res.label, res.status, res.exit, res.message, res.values, res.field),
                         job.values[res.label - 1])
            sim.append(res.seconds)
            engine.append(res.engine_seconds)
        wall = time.perf_counter() - t1
    return {"k": threads, "wall": wall, "startup": started - t0, "warm": t1 - started,
            "sim": float(np.mean(sim)), "engine": float(np.mean(engine)), "runs": runs}


def calibration(case: dict, exe: str, k: int, work: Path) -> dict:
    work.mkdir(parents=True, exist_ok=True)
    true = {"k_sand": 2e-3, "k_clay": 1e-4, "k_silt": 5e-4, "s": 2e-3}
    start = {"k_sand": 2e-2, "k_clay": 1e-5, "k_silt": 5e-3, "s": 2e-4}
    zone = {"k_sand": "sand", "k_clay": "clay", "k_silt": "silt", "s": 1}
    (work / "calibrate.toml").write_text(zone_parameters(start, zone), encoding="utf-8")
    obs = truth_observations(case, zone_edits(true, zone), TIMES, exe)
    write_measured(work / "measured.csv", obs, obs["simulated"])
    s = CalibrationSettings(directory=str(case["model"]), parameters=str(work / "calibrate.toml"),
                            wells=str(case["wells"]), measured=str(work / "measured.csv"), out=str(work / "cal"),
                            exe=exe, figures=False)
    job = prepare_calibration(s)
    with open_client(ClusterSettings(workers=k)) as client:
        check_workers(client, exe)
        t = time.perf_counter()
        res = fit(job.problem, batch_runner(client, job.problem.setup))
        wall = time.perf_counter() - t
    worst = max(abs(e / true[p.name] - 1) for p, e in zip(res.params, res.estimate))
    return {"k": k, "wall": wall, "runs": res.runs, "iterations": len(res.iterations) - 1, "worst": worst}


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--exe", default=os.environ.get("AQX2D", str(ROOT / "build" / "aqx2d")))
    p.add_argument("--workers", default="1,2,4,8,all")
    p.add_argument("--runs", type=int, default=64)
    p.add_argument("--run-seconds", type=float, default=1.0, help="aim of one run's wall time")
    p.add_argument("--skip-calibration", action="store_true")
    p.add_argument("--calibration-steps", type=int, default=40, help="steps of the calibration's runs")
    a = p.parse_args()
    ks = [default_workers() if w == "all" else int(w) for w in a.workers.split(",")]
    with tempfile.TemporaryDirectory(prefix="aqx2d-ensemble-bench-") as tmp:
        work = Path(tmp)
        probe = write_case(work / "probe", 20)
        per_step = one_run_seconds(probe, a.exe) / 20
        steps = max(int(round(a.run_seconds / per_step)), 5)
        case = write_case(work / "case", steps)
        print(f"model: 20000 nodes, 39402 triangles, {steps} steps; one run through the library: "
              f"{one_run_seconds(case, a.exe):.3f} s on this machine ({default_workers()} cores)")
        print(f"{'workers':>7} {'wall s':>8} {'runs/min':>9} {'speed-up':>9} {'x K':>6} {'sim s/run':>10} "
              f"{'engine ms/run':>14} {'rest ms/run':>12} {'start s':>8}")
        base = None
        for k in ks:
            r = throughput(case, a.exe, k, a.runs, work)
            base = base or r["wall"]
            speed = base / r["wall"]
            rest = (r["k"] * r["wall"] - r["runs"] * (r["sim"] + r["engine"])) / r["runs"]
            print(f"{r['k']:>7} {r['wall']:>8.2f} {60 * r['runs'] / r['wall']:>9.1f} {speed:>9.2f} "
                  f"{speed / r['k']:>6.2f} {r['sim']:>10.3f} {1e3 * r['engine']:>14.1f} {1e3 * rest:>12.1f} "
                  f"{r['startup']:>8.2f}", flush=True)
        if a.skip_calibration:
            return
        cal_case = write_case(work / "cal_case", a.calibration_steps)
        print(f"\ncalibration: 4 parameters, 25 observations, {a.calibration_steps}-step runs of "
              f"{one_run_seconds(cal_case, a.exe):.3f} s")
        print(f"{'workers':>7} {'wall s':>8} {'runs':>6} {'iterations':>11} {'worst rel. error':>17}")
        for k in (1, 8):
            c = calibration(cal_case, a.exe, k, work / f"cal{k}")
            print(f"{c['k']:>7} {c['wall']:>8.2f} {c['runs']:>6} {c['iterations']:>11} {c['worst']:>17.2e}",
                  flush=True)


if __name__ == "__main__":
    main()
