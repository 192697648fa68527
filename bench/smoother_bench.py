#!/usr/bin/python3
"""Cost of the ensemble smoother, of Sobol sensitivity and of the run
manager's throughput on a Dask cluster of this machine.

The model: a 100 x 100 grid (10,000 nodes) with a river, a well and 300
zones (a 20 x 15 grid of tiles), observed at 30 wells at 5 times; measured
heads from a random conductivity field on the tiles.

- smoother: 100 realizations and 3 iterations of aqx2d-ies over the 300
  zone conductivities: wall time, runs, the simulator's share, the update's
  own time (every lm_update), the rest;
- sobol: aqx2d-sensitivity with N base points on 5 of the parameters;
- throughput: an aqx2d-ensemble of 1-second runs (the same grid with short
  steps), 8 runs per worker: sum of simulator times over workers x wall.

    bench/smoother_bench.py [--exe build/aqx2d] [--workers K] [--n-sobol 512] [--skip sobol,throughput]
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

import aqx2d_tools.analysis.smoother as numerics  # noqa: E402
import aqx2d_tools.ensemble.manager as manager  # noqa: E402
from aqx2d_tools.ensemble.cluster import ClusterSettings, default_workers, open_client  # noqa: E402
from aqx2d_tools.ensemble.job import EnsembleSettings, run_ensemble  # noqa: E402
from aqx2d_tools.ensemble.sensitivity import SensitivitySettings, run_sensitivity  # noqa: E402
from aqx2d_tools.ensemble.smoother import IesSettings, run_ies  # noqa: E402
from aqx2d_tools.model import Model  # noqa: E402
from aqx2d_tools.observations import observe, read_wells  # noqa: E402

from synthetic import rectangle_model  # noqa: E402

TIMES = [1e4, 4e4, 8e4, 1.4e5, 2e5]


class Meter:
    """Simulator seconds of every run the manager yields, and the update's time."""

    def __init__(self):
        self.sim = 0.0
        self.runs = 0
        self.update = 0.0
        run, update = manager.RunManager.run, numerics.lm_update
        meter = self

        def counted_run(self_, runs):
            start = time.perf_counter()
            meter.first = start if meter.first is None else meter.first
            for res in run(self_, runs):
                meter.sim += res.seconds
                meter.engine += res.engine_seconds
                meter.runs += 1
                yield res
            meter.inside += time.perf_counter() - start
            meter.last = time.perf_counter()

        def timed_update(*a, **k):
            t = time.perf_counter()
            try:
                return update(*a, **k)
            finally:
                meter.update += time.perf_counter() - t

        manager.RunManager.run = counted_run
        numerics.lm_update = timed_update
        numerics.smoother_iteration.__globals__["lm_update"] = timed_update

    def reset(self):
        self.sim, self.runs, self.update, self.engine = 0.0, 0, 0.0, 0.0
        self.inside, self.first, self.last = 0.0, None, None
        self.start = time.perf_counter()


def tiled_model(root: Path, deltat: float = 2e3, dtmax: float = 4e4) -> Model:
    m = rectangle_model(nx=100, ny=100, width=2000.0, height=1500.0, deltat=deltat, dtmax=dtmax)
    corners = m.mesh.triangles - 1
    cx, cy = m.mesh.x[corners].mean(axis=1), m.mesh.y[corners].mean(axis=1)
    ix = np.minimum((cx / 2000.0 * 20).astype(int), 19)
    iy = np.minimum((cy / 1500.0 * 15).astype(int), 14)
    import dataclasses

    zones = (1 + iy * 20 + ix).astype(np.int64)
    names = {z: f"t{z:03d}" for z in range(1, 301)}
    m = dataclasses.replace(m, mesh=dataclasses.replace(m.mesh, nzone=300, zones=zones), kx=np.full(300, 2e-3),
                            ky=np.full(300, 2e-3), ss=np.full(300, 2e-3), zone_names=names)
    m.write(root)
    return m


def write_case(root: Path, exe: str) -> dict:
    model = tiled_model(root / "model")
    rng = np.random.default_rng(3)
    with open(root / "wells.csv", "w", encoding="utf-8") as f:
        f.write("name,x,y\n")
        for k in range(30):
            f.write(f"w{k:02d},{rng.uniform(50, 1950)!r},{rng.uniform(50, 1450)!r}\n")
    truth = model.copy()
    k_true = 10 ** rng.uniform(-3.3, -2.1, 300)
    for z in range(1, 301):
        truth.set_zone(z, kx=k_true[z - 1], ky=k_true[z - 1])
    obs, _ = observe(truth, read_wells(root / "wells.csv"), times=TIMES, exe=exe)
    with open(root / "measured.csv", "w", encoding="utf-8") as f:
        f.write("name,time,value,weight\n")
        for n, t, v in zip(obs["name"], obs["time"], obs["simulated"]):
            f.write(f"{n},{t!r},{v + 0.01 * rng.standard_normal()!r},100\n")
    with open(root / "params.toml", "w", encoding="utf-8") as f:
        for z in range(1, 301):
            f.write(f'[[parameter]]\nname = "k_t{z:03d}"\nset = "k"\nzone = {z}\nvalue = 2e-3\nlower = 2e-4\n'
                    f'upper = 2e-2\ntransform = "log"\ndistribution = "loguniform"\n\n')
    with open(root / "params5.toml", "w", encoding="utf-8") as f:
        for z in (1, 75, 150, 225, 300):
            f.write(f'[[parameter]]\nname = "k_t{z:03d}"\nset = "k"\nzone = {z}\nvalue = 2e-3\nlower = 2e-4\n'
                    f'upper = 2e-2\ntransform = "log"\ndistribution = "loguniform"\n\n')
    return {"model": str(root / "model"), "wells": str(root / "wells.csv"), "measured": str(root / "measured.csv"),
            "params": str(root / "params.toml"), "params5": str(root / "params5.toml")}


def report(what: str, wall: float, meter: Meter, workers: int) -> None:
    ideal = meter.sim / workers
    before = meter.first - meter.start
    after = meter.start + wall - meter.last
    print(f"{what}: wall {wall:.1f} s, {meter.runs} runs, simulator {meter.sim:.1f} s in all "
          f"({meter.sim / max(meter.runs, 1):.3f} s a run); ideal wall {ideal:.1f} s = {100 * ideal / wall:.0f} % "
          f"of the wall; the update {meter.update:.2f} s = {100 * meter.update / wall:.1f} % of the wall; "
          f"before the first run {before:.1f} s, after the last {after:.1f} s, while runs go "
          f"{meter.inside:.1f} s ({100 * ideal / meter.inside:.0f} % of the workers busy with the simulator, "
          f"{100 * meter.engine / workers / meter.inside:.0f} % with the engine's files and results), "
          f"between batches {wall - before - after - meter.inside:.1f} s")


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--exe", default=str(ROOT / "build" / "aqx2d"))
    ap.add_argument("--workers", type=int, default=default_workers())
    ap.add_argument("--n-sobol", type=int, default=512)
    ap.add_argument("--skip", default="")
    ap.add_argument("--per-worker", type=int, default=8, help="throughput: runs per worker")
    a = ap.parse_args()
    skip = set(a.skip.split(","))
    meter = Meter()
    with tempfile.TemporaryDirectory() as tmp, open_client(ClusterSettings(workers=a.workers)) as client:
        root = Path(tmp)
        case = write_case(root, a.exe)
        print(f"{a.workers} workers; model of 10,000 nodes and 300 zones, 30 wells x {len(TIMES)} times")
        meter.reset()
        t = meter.start
        run_ies(IesSettings(directory=case["model"], parameters=case["params"], wells=case["wells"],
                            measured=case["measured"], out=str(root / "ies"), n=100, seed=1, iterations=3,
                            exe=a.exe, figures=False), client=client, out=lambda text: None)
        report("smoother (100 realizations, 3 iterations, 300 parameters)", time.perf_counter() - t, meter,
               a.workers)
        if "sobol" not in skip:
            meter.reset()
            t = meter.start
            run_sensitivity(SensitivitySettings(directory=case["model"], parameters=case["params5"],
                                                wells=case["wells"], out=str(root / "sobol"), method="sobol",
                                                n=a.n_sobol, seed=1, times=TIMES, exe=a.exe, figures=False),
                            client=client, out=lambda text: None)
            report(f"sobol (N = {a.n_sobol}, 5 parameters)", time.perf_counter() - t, meter, a.workers)
        if "throughput" not in skip:
            slow = root / "slow"
            tiled_model(slow, deltat=20.0, dtmax=200.0)
            t = time.perf_counter()
            os.makedirs(root / "one", exist_ok=True)
            import subprocess

            subprocess.run([a.exe], cwd=slow, check=True, stdout=subprocess.DEVNULL)
            alone = time.perf_counter() - t
            meter.reset()
            t = meter.start
            run_ensemble(EnsembleSettings(directory=str(slow), parameters=case["params5"], wells=case["wells"],
                                          out=str(root / "mc"), n=a.per_worker * a.workers, seed=1, times=TIMES, exe=a.exe,
                                          figures=False, progress=False), client=client)
            report(f"throughput ({a.per_worker * a.workers} runs of {alone:.2f} s alone)", time.perf_counter() - t, meter,
                   a.workers)


if __name__ == "__main__":
    main()
