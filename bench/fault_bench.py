#!/usr/bin/python3
"""Faults injected at scale: 200 realizations on 4 workers, of which 10 %
crash, 5 % hang (killed at --run-timeout) and 5 % leave a NaN in their
heads, two workers killed with SIGKILL as the ensemble runs and the client
interrupted once and resumed. Checks that the tables list every realization
with the status its fault gives it and equal those of the same ensemble run
straight through, and reports the wall times against the same ensemble
without faults.

    bench/fault_bench.py [--exe build/aqx2d] [--runs 200] [--workers 4]
"""

import argparse
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "python"), str(ROOT / "python" / "tests")]

from fault_injection import expected_status, faulted_run, scenario, straight_run, tables  # noqa: E402


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--exe", default=str(ROOT / "build" / "aqx2d"))
    ap.add_argument("--runs", type=int, default=200)
    ap.add_argument("--workers", type=int, default=4)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        s = scenario(root, a.exe, n=a.runs)
        clean = straight_run(s, root / "clean", a.workers, s["clean"])
        straight = straight_run(s, root / "straight", a.workers, s["faulty"])
        reference = tables(root / "straight")
        got = {int(row[0]): tuple(row[1:4]) for row in reference["realizations.csv"][1:]}
        run = faulted_run(s, root, root / "faulted", a.workers)
        same = tables(root / "faulted") == reference
        counts = {}
        for status, _, _ in expected_status(s).values():
            counts[status] = counts.get(status, 0) + 1
        print(f"{a.runs} realizations on {a.workers} workers: " + ", ".join(f"{v} {k}" for k, v in counts.items()))
        print(f"statuses as the faults give them: {got == expected_status(s)}")
        print(f"interrupted with {run['kept']} written (status {run['interrupted_status']}); resumed tables equal "
              f"the straight run's: {same}; hanging runs left: {len(run['hanging'])}")
        print(f"{'run':<52} {'wall s':>8}")
        print(f"{'no faults, straight through':<52} {clean:8.1f}")
        print(f"{'faults, straight through':<52} {straight:8.1f}")
        print(f"{'faults, 2 workers killed, interrupted and resumed':<52} {run['wall']:8.1f}")
        if not (same and got == expected_status(s)):
            sys.exit(1)


if __name__ == "__main__":
    main()
