"""What the ensemble and calibration tests share: a model directory with
wells and parameters, the commands as processes, a cluster of separate
dask-scheduler and dask-worker processes, test certificates, and a wrapper
around the simulator that misbehaves for chosen parameter values."""

from __future__ import annotations

import contextlib
import csv
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

from conftest import PACKAGE_ROOT
from synthetic import rectangle_model, wells_of

TIMES = (5e3, 2e4, 6e4, 1.2e5, 2e5)
TIMES_OPTION = ",".join(repr(t) for t in TIMES)  # as --times takes them
NAMES = ["k_sand", "k_clay", "river"]  # the parameters of PARAMS, in order


def parameter_table(**fields) -> str:
    """One [[parameter]] table of a parameters file, its fields in the order
    given; a field given as None is left out."""
    lines = ["[[parameter]]"]
    for key, value in fields.items():
        if value is not None:
            lines.append(f"{key} = " + (f'"{value}"' if isinstance(value, str) else repr(value)))
    return "\n".join(lines) + "\n"


def parameters_text(*tables: dict) -> str:
    """A parameters file of the tables (each the fields of parameter_table)."""
    return "\n".join(parameter_table(**t) for t in tables)


# the parameters of PARAMS: the sand's and the clay's conductivity and the river's level factor
K_SAND = dict(name="k_sand", set="k", zone="sand", value=2e-3, lower=5e-4, upper=8e-3, transform="log",
              distribution="loguniform")
K_CLAY = dict(name="k_clay", set="k", zone="clay", value=1e-4, lower=1e-6, upper=1e-2, transform="log",
              distribution="lognormal", mean=-4.0, sd=0.3)
RIVER = dict(name="river", set="dirichlet", group="dirichlet_river", value=1.0, lower=0.98, upper=1.02,
             distribution="uniform")
PARAMS = parameters_text(K_SAND, K_CLAY, RIVER)


def write_case(root: Path, **model_args) -> dict:
    """A model directory, its wells file and a parameters file under root."""
    m = rectangle_model(**model_args)
    m.write(root / "model")
    wells = wells_of(m)
    with open(root / "wells.csv", "w", encoding="utf-8") as f:
        f.write("name,x,y\n")
        for name, (x, y) in wells.items():
            f.write(f"{name},{x!r},{y!r}\n")
    (root / "params.toml").write_text(PARAMS, encoding="utf-8")
    return {"model": root / "model", "wells": root / "wells.csv", "params": root / "params.toml"}


def zone_parameters(start: dict, zones: dict) -> str:
    """The parameters file of the calibration tests: per name a log-transformed
    storage coefficient (name "s") or conductivity of its zone, started at
    ``start``, between 1e-8 and 1."""
    return parameters_text(*(dict(name=n, set="ss" if n == "s" else "k", zone=zones[n], value=v, lower=1e-8,
                                  upper=1.0, transform="log") for n, v in start.items()))


def zone_edits(values: dict, zones: dict) -> dict:
    """The set_zone keywords of each zone for the values by parameter name of
    zone_parameters."""
    return {zones[n]: ({"ss": v} if n == "s" else {"kx": v, "ky": v}) for n, v in values.items()}


def truth_observations(case: dict, edits: dict, times, exe: str):
    """The observations at the case's wells of its model with the zones'
    properties set (zone -> set_zone keywords): the measured values of a
    synthetic fit."""
    from aqx2d_tools.model import Model
    from aqx2d_tools.observations import observe, read_wells

    truth = Model.read(case["model"])
    for zone, properties in edits.items():
        truth.set_zone(zone, **properties)
    with tempfile.TemporaryDirectory(prefix="aqx2d-truth-") as work:
        obs, _ = observe(truth, read_wells(case["wells"]), times=list(times), exe=exe, workdir=work)
    return obs


def write_measured(path, obs, values, weight=None) -> None:
    """A measured values file of the observations' names and times with the
    values (and, given, one weight for all)."""
    with open(path, "w", encoding="utf-8") as f:
        f.write("name,time,value" + (",weight" if weight else "") + "\n")
        for n, t, v in zip(obs["name"], obs["time"], values):
            f.write(f"{n},{t!r},{v!r}" + (f",{weight!r}" if weight else "") + "\n")


def tool_env(extra=None) -> dict:
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(PACKAGE_ROOT), env.get("PYTHONPATH")]))
    env["MPLBACKEND"] = "Agg"
    env.update(extra or {})
    return env


def command(name: str, *args, timeout: float = 300, env=None) -> subprocess.CompletedProcess:
    """Run aqx2d-ensemble or aqx2d-calibrate as a user does, bounded in time."""
    return subprocess.run([sys.executable, "-m", f"aqx2d_tools.commands.{name}", *map(str, args)], capture_output=True,
                          text=True, env=tool_env(env), timeout=timeout)


def start_command(name: str, *args) -> subprocess.Popen:
    return subprocess.Popen([sys.executable, "-m", f"aqx2d_tools.commands.{name}", *map(str, args)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=tool_env(),
                            start_new_session=True)


def read_table(path) -> list:
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def rows_in(path) -> int:
    """Rows below the header of a CSV that is being written (0 when absent)."""
    try:
        with open(path, encoding="utf-8") as f:
            return max(sum(1 for line in f if line.endswith("\n")) - 1, 0)
    except FileNotFoundError:
        return 0


def wait_for(predicate, timeout: float, what: str, proc=None) -> None:
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return
        if proc is not None and proc.poll() is not None:
            raise AssertionError(f"the process ended (status {proc.returncode}) before {what}: "
                                 f"{proc.stderr.read() if proc.stderr else ''}")
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def stop(proc: subprocess.Popen, grace: float = 10.0) -> None:
    """End a process this test started (and its process group), politely first."""
    if proc.poll() is not None:
        return
    with contextlib.suppress(ProcessLookupError):
        os.killpg(proc.pid, signal.SIGTERM)
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGKILL)
        proc.wait(timeout=grace)


@contextlib.contextmanager
def external_cluster(tmp_path: Path, workers: int = 2, tls: dict = None):
    """A scheduler and `workers` single-threaded workers as separate
    processes on 127.0.0.1; yields the scheduler address. Every process is
    ended on leaving, whatever happened."""
    import pytest

    for program in ("dask-scheduler", "dask-worker") + (("openssl",) if tls else ()):
        if shutil.which(program) is None:
            pytest.skip(f"{program} is not installed")
    protocol = "tls" if tls else "tcp"
    tls_args = ["--tls-ca-file", tls["ca"], "--tls-cert", tls["cert"], "--tls-key", tls["key"]] if tls else []
    env = tool_env({"DASK_DISTRIBUTED__SCHEDULER__ALLOWED_FAILURES": "2"})
    # The scheduler takes a free port itself and writes its address to a file:
    # a port picked here and let go could be taken by another test's cluster
    # before the scheduler binds it.
    scheduler_file = tmp_path / "scheduler.json"
    with contextlib.suppress(FileNotFoundError):
        scheduler_file.unlink()
    procs = []
    log = open(tmp_path / "cluster.log", "w")
    try:
        procs.append(subprocess.Popen(["dask-scheduler", "--host", "127.0.0.1", "--port", "0",
                                       "--scheduler-file", str(scheduler_file),
                                       "--no-dashboard", "--protocol", protocol, *tls_args],
                                      stdout=log, stderr=subprocess.STDOUT, env=env, start_new_session=True))
        address = _scheduler_address(scheduler_file, procs[0], tmp_path / "cluster.log")
        for k in range(workers):
            procs.append(subprocess.Popen(["dask-worker", address, "--nthreads", "1", "--nworkers", "1",
                                           "--host", "127.0.0.1", "--no-dashboard", "--name", f"w{k}",
                                           "--local-directory", str(tmp_path / f"worker{k}"), *tls_args],
                                          stdout=log, stderr=subprocess.STDOUT, env=env, start_new_session=True))
        wait_workers(address, workers, tls)
        yield address
    finally:
        for p in reversed(procs):
            stop(p)
        log.close()


def _scheduler_address(path: Path, scheduler: subprocess.Popen, log: Path, timeout: float = 120) -> str:
    """The address the scheduler wrote to its file once it listens."""
    import json

    def written() -> bool:
        try:
            return bool(json.loads(path.read_text(encoding="utf-8")).get("address"))
        except (FileNotFoundError, ValueError):  # not yet there, or not yet whole
            return False
    end = time.monotonic() + timeout
    while not written():
        if scheduler.poll() is not None:
            raise AssertionError(f"dask-scheduler ended (status {scheduler.returncode}): {log.read_text()[-2000:]}")
        if time.monotonic() > end:
            raise AssertionError(f"dask-scheduler wrote no address within {timeout:g} s")
        time.sleep(0.05)
    return json.loads(path.read_text(encoding="utf-8"))["address"]


def client_for(address: str, tls: dict = None):
    from distributed import Client
    from distributed.security import Security

    sec = None
    if tls:
        sec = Security(tls_ca_file=tls["ca"], tls_client_cert=tls["cert"], tls_client_key=tls["key"],
                       require_encryption=True)
    return Client(address, security=sec, timeout=30)


def wait_workers(address: str, count: int, tls: dict = None, timeout: float = 60) -> None:
    end = time.monotonic() + timeout
    while True:
        try:
            with client_for(address, tls) as c:
                c.wait_for_workers(count, timeout=max(end - time.monotonic(), 1))
                return
        except OSError:
            if time.monotonic() > end:
                raise
            time.sleep(0.2)


def make_certificates(root: Path, name: str = "cluster") -> dict:
    """A certificate authority and a certificate signed by it for 127.0.0.1,
    made with the openssl command; returns the paths."""
    root.mkdir(parents=True, exist_ok=True)
    ca_key, ca, key, csr, cert = (str(root / f"{name}-{p}") for p in ("ca.key", "ca.pem", "key.pem", "csr",
                                                                       "cert.pem"))
    ext = root / f"{name}-ext.cnf"
    ext.write_text("subjectAltName=IP:127.0.0.1,DNS:localhost\n", encoding="ascii")
    run = lambda *a: subprocess.run(["openssl", *a], check=True, capture_output=True, timeout=60)  # noqa: E731
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
        "-subj", f"/CN={name} test authority")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days", "2",
        "-extfile", str(ext))
    return {"ca": ca, "cert": cert, "key": key}


def misbehaving_simulator(root: Path, real: str, sleep: float = 0.0, hold_after: int = None,
                          until: Path = None) -> str:
    """A wrapper around the simulator that a worker runs as --exe. By the
    clay conductivity written in zones.mat (line 2): 7.77e-05 hangs (600 s),
    3.33e-05 runs and then reports unconverged solves (status 3), 6.66e-05
    kills the worker that runs it; any other value runs the simulator, after
    `sleep` seconds. With `hold_after`, every run started after the first
    `hold_after` waits (up to 120 s) until the file `until` exists: a test
    that stops an ensemble in the middle then cannot find it already done,
    however slowly its stop reaches a loaded machine."""
    path = root / "aqx2d-wrapper"
    hold = ""
    if hold_after is not None:
        marks = root / "aqx2d-wrapper-starts"
        marks.mkdir(parents=True, exist_ok=True)
        hold = f"""mktemp "{marks}/start.XXXXXX" > /dev/null
if [ "$(ls "{marks}" | wc -l)" -gt {hold_after} ]; then
  n=0
  while [ ! -e "{until}" ] && [ $n -lt 2400 ]; do sleep 0.05; n=$((n + 1)); done
fi
"""
    path.write_text(f"""#!/bin/sh
[ "$1" = "--version" ] && exec "{real}" --version
clay=$(sed -n 2p zones.mat | cut -d' ' -f1)
case "$clay" in
  7.77e-05) sleep 600 ;;
  3.33e-05) "{real}"; echo "aqx2d: 3 solves reached ITMXCG iterations" >&2; exit 3 ;;
  6.66e-05) kill -9 $PPID; sleep 5 ;;
esac
{hold}sleep {sleep}
exec "{real}"
""", encoding="ascii")
    path.chmod(0o755)
    return str(path)


def reference_tables(case: dict, names: list, numbers: list, values: np.ndarray, exe: str, times=TIMES):
    """The tables an ensemble must produce, made the plain way: each
    realization applied with the Model's editing methods and run one after
    the other through the library's observe()."""
    from aqx2d_tools.model import Model
    from aqx2d_tools.observations import observe, read_wells

    model = Model.read(case["model"])
    wells = read_wells(case["wells"])
    real = [["realization", "status", "exit", "message"] + names]
    obs = [["realization", "name", "time", "simulated"]]
    table = []
    for k, row in zip(numbers, values):
        m = model.copy()
        m.set_zone("sand", kx=row[0], ky=row[0])
        m.set_zone("clay", kx=row[1], ky=row[1])
        m.scale_series("dirichlet", row[2], group="dirichlet_river")
        with tempfile.TemporaryDirectory(prefix="aqx2d-reference-") as work:
            o, _ = observe(m, wells, times=list(times), exe=exe, workdir=work)
        real.append([str(k), "ok", "0", ""] + [repr(float(v)) for v in row])
        obs += [[str(k), n, repr(float(t)), repr(float(s))] for n, t, s in zip(o["name"], o["time"], o["simulated"])]
        table.append(o["simulated"].to_numpy())
    table = np.array(table)
    summary = [["name", "time", "mean", "std", "p05", "p50", "p95", "count"]]
    for j, (n, t) in enumerate(zip(o["name"], o["time"])):
        v = table[:, j]
        p05, p50, p95 = np.percentile(v, [5, 50, 95])
        summary.append([n, repr(float(t))] + [repr(float(x)) for x in (v.mean(), v.std(ddof=1), p05, p50, p95)]
                       + [str(len(v))])
    return {"realizations.csv": real, "observations.csv": obs, "summary.csv": summary}


def refusing_simulator(root: Path, real: str, line: int, below: float) -> str:
    """A wrapper around the simulator that refuses the model (status 1, as
    for a model error) when the conductivity on line `line` of zones.mat is
    below `below`."""
    path = root / "aqx2d-refusing"
    path.write_text(f"""#!/bin/sh
[ "$1" = "--version" ] && exec "{real}" --version
if awk 'NR=={line} {{ exit !($1 < {below!r}) }}' zones.mat; then
  echo "aqx2d: model refused (conductivity below {below!r})" >&2
  exit 1
fi
exec "{real}"
""", encoding="ascii")
    path.chmod(0o755)
    return str(path)
