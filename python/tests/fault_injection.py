"""Faults injected into an ensemble at scale, for the test and the benchmark:
runs that crash, hang or leave a NaN in their heads (chosen by realization),
workers killed with SIGKILL while the ensemble runs, and the client
interrupted once and resumed. The same ensemble without faults and run
straight through gives the tables the faulted one must end with."""

from __future__ import annotations

import contextlib
import os
import signal
import time
from pathlib import Path

import numpy as np

from aqx2d_tools.ensemble.parameters import latin_hypercube, read_parameters

from ensemble_support import (client_for, command, external_cluster, read_table, rows_in, start_command, stop,
                              wait_for, write_case)

TABLES = ("realizations.csv", "observations.csv", "summary.csv")
HANG_TIMEOUT = 3.0  # --run-timeout of every ensemble here


def scenario(root: Path, real: str, n: int, crash: float = 0.10, hang: float = 0.05, nan: float = 0.05,
             seed: int = 11, sleep: float = 0.2) -> dict:
    """The case, n realizations drawn by Latin hypercube, which of them
    crash, hang or leave a NaN (chosen at random, by counts n * fraction),
    a wrapper of the simulator that does so, and a clean wrapper that sleeps
    as long but injects nothing."""
    case = write_case(root / "case")
    values = latin_hypercube(read_parameters(str(case["params"])), n, seed)
    order = np.random.default_rng(seed).permutation(n)
    k_crash, k_hang, k_nan = (int(round(n * f)) for f in (crash, hang, nan))
    fault = {}
    for i in order[:k_crash]:
        fault[int(i) + 1] = "crash"
    for i in order[k_crash:k_crash + k_hang]:
        fault[int(i) + 1] = "hang"
    for i in order[k_crash + k_hang:k_crash + k_hang + k_nan]:
        fault[int(i) + 1] = "nan"
    realizations = root / "r.csv"
    with open(realizations, "w", encoding="utf-8") as f:
        f.write("realization,k_sand,k_clay,river\n")
        for k, row in enumerate(values, start=1):
            f.write(f"{k}," + ",".join(repr(float(v)) for v in row) + "\n")
    faults = root / "faults.txt"  # the clay conductivity as zones.mat writes it, then the fault
    faults.write_text("".join(f"{values[k - 1][1]!r} {what}\n" for k, what in sorted(fault.items())),
                      encoding="ascii")
    faulty, clean = root / "aqx2d-faulty", root / "aqx2d-clean"
    faulty.write_text(f"""#!/bin/sh
case "$1" in --version) exec "{real}" "$@" ;; esac
clay=$(sed -n 2p zones.mat | cut -d' ' -f1)
fault=$(awk -v c="$clay" '$1 == c {{ print $2; exit }}' "{faults}")
sleep {sleep}
case "$fault" in
  crash) echo "aqx2d: injected crash" >&2; kill -ABRT $$ ;;
  hang) exec sleep 601.25 ;;
  nan) "{real}" "$@" || exit $?
       awk 'NR > 1 && $0 !~ /NSTEP/ {{ last = NR }} {{ line[NR] = $0 }}
            END {{ for (i = 1; i <= NR; i++) print (i == last ? sprintf("%15s%15s%15s", "0.0", "0.0", "NaN") : line[i]) }}' \\
         heads.out > heads.tmp && mv heads.tmp heads.out
       exit 0 ;;
esac
exec "{real}" "$@"
""", encoding="ascii")
    clean.write_text(f'#!/bin/sh\ncase "$1" in --version) exec "{real}" "$@" ;; esac\n'
                     f'sleep {sleep}\nexec "{real}" "$@"\n', encoding="ascii")
    faulty.chmod(0o755)
    clean.chmod(0o755)
    return {"case": case, "realizations": realizations, "fault": fault, "n": n, "faulty": str(faulty),
            "clean": str(clean)}


def expected_status(s: dict) -> dict:
    """Realization -> (status, exit, message) the tables must hold."""
    want = {}
    for k in range(1, s["n"] + 1):
        what = s["fault"].get(k)
        if what == "crash":
            want[k] = ("failed", str(-signal.SIGABRT), "aqx2d: injected crash")
        elif what == "hang":
            want[k] = ("timeout", "", f"killed after {HANG_TIMEOUT:g} s (--run-timeout)")
        elif what == "nan":
            want[k] = ("failed", "0", "the heads hold a value that is not a finite number")
        else:
            want[k] = ("ok", "0", "")
    return want


def _args(s: dict, out: Path, exe: str, times: str) -> list:
    c = s["case"]
    return [c["model"], c["params"], c["wells"], "--out", out, "--realizations", s["realizations"], "--times", times,
            "--exe", exe, "--run-timeout", HANG_TIMEOUT, "--no-figures"]


def tables(out: Path) -> dict:
    return {name: read_table(out / name) for name in TABLES}


def straight_run(s: dict, out: Path, workers: int, exe: str, times: str = "1e4,2e5") -> float:
    """The ensemble run straight through on a local cluster; its wall time."""
    start = time.monotonic()
    r = command("ensemble", *_args(s, out, exe, times), "--workers", workers, timeout=1800)
    assert r.returncode == 0, r.stderr
    return time.monotonic() - start


def faulted_run(s: dict, root: Path, out: Path, workers: int, kills: int = 2, interrupt_at: float = 0.4,
                times: str = "1e4,2e5") -> dict:
    """The faulted ensemble on a cluster of separate processes: `kills`
    workers killed with SIGKILL as it runs, the client interrupted (SIGINT to
    its process group) once `interrupt_at` of the realizations are written,
    then resumed to the end. Returns the wall time, the interrupted
    command's stderr and status, and the processes left running."""
    n = s["n"]
    start = time.monotonic()
    with external_cluster(root, workers=workers) as address:
        proc = start_command("ensemble", *_args(s, out, s["faulty"], times), "--scheduler", address)
        try:
            with client_for(address) as c:
                pids = sorted(c.run(os.getpid).values())
            for j, victim in enumerate(pids[:kills]):
                wait_for(lambda: rows_in(out / "realizations.csv") >= (j + 1) * n * interrupt_at / (kills + 1), 600,
                         "realizations before a kill", proc)
                os.kill(victim, signal.SIGKILL)  # a worker process of the cluster this function started
            wait_for(lambda: rows_in(out / "realizations.csv") >= n * interrupt_at, 600,
                     "realizations before the interruption", proc)
            os.killpg(proc.pid, signal.SIGINT)
            _, interrupted_err = proc.communicate(timeout=120)
        finally:
            stop(proc)
        interrupted_status = proc.returncode
        kept = rows_in(out / "realizations.csv")
        r = command("ensemble", *_args(s, out, s["faulty"], times), "--scheduler", address, "--resume",
                    timeout=1800)
        assert r.returncode == 0, r.stderr
        resume_err = r.stderr
    hanging = _hanging_sleeps()
    return {"wall": time.monotonic() - start, "interrupted_status": interrupted_status,
            "interrupted_err": interrupted_err, "kept": kept, "resume_err": resume_err, "hanging": hanging}


def _hanging_sleeps() -> list:
    """The `sleep 601.25` processes of hanging runs still alive."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            with contextlib.suppress(OSError):
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    if f.read().split(b"\0")[:2] == [b"sleep", b"601.25"]:
                        found.append(int(entry))
    return found
