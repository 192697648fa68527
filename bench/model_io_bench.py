#!/usr/bin/python3
"""Model.read and Model.write against the simulator's run of the same model.

A structured rectangle of nx x ny nodes (the synthetic model of the tests:
three zones, a river, a well) is written, read back and written again; the
simulator runs it when it is within the simulator's capacity. Reports the
seconds of each and the ratio of the library's to the run's.

    bench/model_io_bench.py [--exe build/aqx2d] [--sizes 316x316,1000x1000]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "python"), str(ROOT / "python" / "tests")]

from aqx2d_tools.formats import model_input  # noqa: E402
from aqx2d_tools.model import Model  # noqa: E402
from aqx2d_tools.model.data import MAX_NODES  # noqa: E402

from synthetic import rectangle_model  # noqa: E402


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--exe", default=str(ROOT / "build" / "aqx2d"))
    ap.add_argument("--sizes", default="316x316,1000x1000")
    a = ap.parse_args()
    a.exe = os.path.abspath(a.exe)
    # The library reads models within the ordinary capacity; for a larger
    # one (which the simulator runs with --capacity large) the reader's
    # limits are lifted for the benchmark only.
    model_input.MAX_NODES = model_input.MAX_TRIANGLES = 10 ** 7
    print(f"{'nodes':>9} {'read s':>8} {'write s':>8} {'run s':>8} {'(read+write)/run':>17}")
    for size in a.sizes.split(","):
        nx, ny = (int(v) for v in size.split("x"))
        with tempfile.TemporaryDirectory() as tmp:
            src, copy = os.path.join(tmp, "m"), os.path.join(tmp, "copy")
            rectangle_model(nx=nx, ny=ny).write(src, check=False)
            t0 = time.perf_counter()
            m = Model.read(src)
            t1 = time.perf_counter()
            m.write(copy, check=False)
            t2 = time.perf_counter()
            run = float("nan")
            large = m.n > MAX_NODES and m.needs_large_capacity()
            if (m.n <= MAX_NODES or large) and os.path.exists(a.exe):
                t3 = time.perf_counter()
                done = subprocess.run([a.exe] + (["--capacity", "large"] if large else []), cwd=copy,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
                run = time.perf_counter() - t3
                if done.returncode not in (0, 3):
                    print(f"the run of {m.n} nodes ended with status {done.returncode}: "
                          f"{done.stderr.decode(errors='replace').strip()[-200:]}", file=sys.stderr)
                    run = float("nan")
            ratio = (t2 - t0) / run if run == run else float("nan")
            print(f"{m.n:9d} {t1 - t0:8.2f} {t2 - t1:8.2f} {run:8.2f} {ratio:17.3f}", flush=True)


if __name__ == "__main__":
    main()
