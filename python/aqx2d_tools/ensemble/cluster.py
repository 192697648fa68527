"""Many simulator runs on a Dask cluster: the cluster settings, the connection,
the task a worker runs, and the loop that collects the runs as they finish.

A worker shares no file system with the client. A task carries the model's
input files as bytes (scattered once to every worker), an editor that turns
the parameter values into the files they change, and an observer that reads
what the client needs from the results. The worker writes the files into a
scratch directory of its own under names it chooses, with its own file list,
runs the simulator there (killed when it runs past the timeout) and returns
the observed values; the scratch directory is removed afterwards.
"""

from __future__ import annotations

import contextlib
import logging
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from typing import Any, Callable, Iterator, Optional, Sequence, Union

import numpy as np

from ..errors import ToolError
from ..formats.file_list import FILE_LIST_NAME
from ..units import DEFAULT_NAMES, FILE_LIST_ORDER

# Status of a run as the tables record it.
OK, UNCONVERGED, FAILED, TIMEOUT, LOST = "ok", "unconverged", "failed", "timeout", "lost"
EXIT_UNCONVERGED = 3
# A worker that dies takes its running task with it; the scheduler gives the
# task to another worker at most this many times more.
RETRIES_AFTER_LOST_WORKER = 2


def scratch_file_list() -> bytes:
    """The file list a worker writes: flag 0, then its own names, all relative."""
    lines = [f"{0:6d}"] + [DEFAULT_NAMES[u] for u in FILE_LIST_ORDER]
    return ("\n".join(lines) + "\n").encode("ascii")


@dataclass
class ClusterSettings:
    """Where the runs go: a local cluster of ``workers`` processes, or a
    running scheduler (``tcp://`` or ``tls://`` with the three TLS files)."""

    workers: Optional[int] = None
    scheduler: Optional[str] = None
    tls_ca_file: Optional[str] = None
    tls_cert: Optional[str] = None
    tls_key: Optional[str] = None
    connect_timeout: float = 30.0


def default_workers() -> int:
    try:
        return max(len(os.sched_getaffinity(0)), 1)
    except (AttributeError, OSError):
        return os.cpu_count() or 1


@contextlib.contextmanager
def open_client(settings: ClusterSettings) -> Iterator[Any]:
    """A Dask client on the cluster of the settings; a local cluster started
    here is shut down on leaving, whatever happens inside."""
    # Dask waits until a cluster is used: it is slow to import
    import dask
    from distributed import Client, LocalCluster

    with dask.config.set({"distributed.scheduler.allowed-failures": RETRIES_AFTER_LOST_WORKER}):
        if settings.scheduler is None:
            k = settings.workers or default_workers()
            # The scheduler's HTTP server takes a free port: a fixed one would
            # clash with another cluster on the same machine.
            cluster = LocalCluster(n_workers=k, threads_per_worker=1, processes=True, host="127.0.0.1",
                                   scheduler_port=0, dashboard_address=":0", silence_logs=logging.ERROR)
            try:
                client = Client(cluster)
                try:
                    yield client
                finally:
                    _quietly(client.close)
            finally:
                _quietly(cluster.close)
            return
        security = None
        if settings.scheduler.startswith("tls://"):
            from distributed.security import Security

            security = Security(tls_ca_file=settings.tls_ca_file, tls_client_cert=settings.tls_cert,
                                tls_client_key=settings.tls_key, require_encryption=True)
        try:
            client = Client(settings.scheduler, security=security, timeout=settings.connect_timeout)
        except (OSError, TimeoutError) as err:
            raise ToolError(f"--scheduler {settings.scheduler}: cannot connect ({err})") from None
        try:
            yield client
        finally:
            _quietly(client.close)


def _quietly(close: Callable[[], Any]) -> None:
    """Close a client or cluster; trouble while closing must not hide the real outcome."""
    try:
        close()
    except Exception:  # noqa: BLE001 - shutting down, nothing left to report to
        pass


def find_simulator(exe: Optional[str]) -> Optional[str]:
    """The simulator a worker runs: the given path, else $AQX2D, else aqx2d on its PATH."""
    exe = exe or os.environ.get("AQX2D") or None
    if exe:
        return exe if os.path.isfile(exe) and os.access(exe, os.X_OK) else None
    return shutil.which("aqx2d")


def worker_check(exe: Optional[str]) -> dict:
    """What a worker reports before any run: its host, its simulator, and
    what is wrong when that simulator does not answer --version."""
    found = find_simulator(exe)
    report = {"host": socket.gethostname(), "exe": found, "problem": None}
    if found:
        try:
            done = subprocess.run([found, "--version"], stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=30)
            if done.returncode != 0:
                report["problem"] = (f"{found} --version ended with status {done.returncode}: "
                                     f"{_last_line(done.stderr.decode('utf-8', 'replace')) or 'no message'}")
        except (OSError, subprocess.TimeoutExpired) as err:
            report["problem"] = f"{found} cannot be run ({err})"
    return report


def check_workers(client: Any, exe: Optional[str], wait: float = 60.0) -> int:
    """Wait for a first worker, check that every worker has the simulator;
    returns the number of worker threads."""
    try:
        client.wait_for_workers(1, timeout=wait)
    except (TimeoutError, OSError):
        raise ToolError(f"no worker joined the cluster within {wait:g} s") from None
    try:
        reports = client.run(worker_check, exe)
    except Exception as err:  # noqa: BLE001 - a worker that cannot even run the check
        raise ToolError(f"the workers cannot run aqx2d_tools ({type(err).__name__}: {err}); "
                        "install the package on every worker") from None
    missing = sorted(addr for addr, r in reports.items() if not r["exe"])
    if missing:
        what = f"--exe {exe}" if exe else "aqx2d on PATH"
        raise ToolError(f"worker {missing[0]} ({reports[missing[0]]['host']}) has no simulator ({what}); "
                        "give --exe with a path valid on every worker")
    broken = sorted(addr for addr, r in reports.items() if r.get("problem"))
    if broken:
        raise ToolError(f"worker {broken[0]} ({reports[broken[0]]['host']}): the simulator is not usable: "
                        f"{reports[broken[0]]['problem']}")
    return sum(client.nthreads().values())


@dataclass
class RunSetup:
    """What every task of a job shares: the input files by unit, the editor
    that makes a realization's files from its parameter values, the observer
    that reads its results, and the run limits."""

    files: dict  # unit -> bytes
    editor: Any  # .edited(values) -> model; .files_of(model) -> {unit: bytes} of the files it changes
    observer: Any  # .extract(directory, model, status, stderr) -> (values, field or None)
    exe: Optional[str] = None
    timeout: Optional[float] = None
    keep_failed: bool = False
    scratch_root: Optional[str] = None  # default: the worker's own directory
    send_back: bool = False  # a kept failed run's files go back to the client in the result


@dataclass
class TaskRecord:
    """One run as the tables record it."""

    label: Any
    status: str
    exit: Optional[int]
    message: str
    values: Optional[np.ndarray] = None  # observed values, in the observer's order
    field: Optional[np.ndarray] = None  # nodal heads at the last level
    seconds: float = 0.0  # simulator wall time
    engine_seconds: float = 0.0  # files, start and extraction on the worker
    host: str = ""
    kept: Optional[str] = None  # scratch directory left for inspection
    files: Optional[dict] = None  # a failed run's files (name -> bytes), sent back when asked


def _scratch_root(setup: RunSetup) -> str:
    if setup.scratch_root:
        return setup.scratch_root
    try:
        # Dask waits until a cluster is used: it is slow to import
        from distributed import get_worker

        return get_worker().local_directory
    except (ImportError, ValueError, AttributeError):
        return tempfile.gettempdir()


def _last_line(text: str) -> str:
    lines = [ln.strip() for ln in text.splitlines() if ln.strip()]
    return lines[-1] if lines else ""


def _launcher() -> list[str]:
    """A prefix that kills the simulator when the worker dies (where available)."""
    setpriv = shutil.which("setpriv")
    return [setpriv, "--pdeathsig", "KILL"] if setpriv and sys.platform.startswith("linux") else []


def run_simulator(exe: str, directory: str, timeout: Optional[float],
                  watch: Optional[Callable[[float], Optional[str]]] = None, options: Sequence[str] = ()
                  ) -> tuple[Optional[int], str, float, Union[bool, str]]:
    """Run the simulator in directory with its command options: (exit status,
    stderr, seconds, timed out).

    The process has a session of its own, so a Ctrl-C at the client's
    terminal does not reach it; when it runs past the timeout its whole
    process group is killed. With ``watch``, called with the elapsed time
    every second or so, the run is also killed when it returns a reason,
    which then stands in place of "timed out".
    """
    start = time.monotonic()
    proc = subprocess.Popen(_launcher() + [exe, *options], cwd=directory, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
    try:
        if watch is None:
            _, err = proc.communicate(timeout=timeout)
        else:
            while True:
                elapsed = time.monotonic() - start
                left = None if timeout is None else timeout - elapsed
                try:
                    _, err = proc.communicate(timeout=1.0 if left is None else max(min(1.0, left), 0.01))
                    break
                except subprocess.TimeoutExpired:
                    if timeout is not None and time.monotonic() - start >= timeout:
                        raise
                    why = watch(time.monotonic() - start)
                    if why:
                        with contextlib.suppress(ProcessLookupError):
                            os.killpg(proc.pid, signal.SIGKILL)
                        _, err = proc.communicate()
                        return None, err.decode("utf-8", "replace"), time.monotonic() - start, why
    except subprocess.TimeoutExpired:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGKILL)
        _, err = proc.communicate()
        return None, err.decode("utf-8", "replace"), time.monotonic() - start, True
    except BaseException:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        raise
    return proc.returncode, err.decode("utf-8", "replace"), time.monotonic() - start, False


def run_task(setup: RunSetup, label: Any, values: Sequence[float],
             watch: Optional[Callable[[float], Optional[str]]] = None) -> TaskRecord:
    """The worker's task: one simulator run of the parameter values (given
    up early when ``watch`` says why, see run_simulator).

    Never raises for a run that goes wrong: the result says what happened.
    """
    t0 = time.monotonic()
    host = socket.gethostname()
    try:
        root = _scratch_root(setup)
        os.makedirs(root, exist_ok=True)
        scratch = tempfile.mkdtemp(prefix=f"aqx2d-run-{label}-", dir=root)
    except OSError as err:
        return TaskRecord(label, FAILED, None, f"no scratch directory on {host}: {err}", host=host)
    keep = False
    try:
        try:
            model = setup.editor.edited(values)
            files = dict(setup.files)
            files.update(setup.editor.files_of(model))
        except ToolError as err:
            return TaskRecord(label, FAILED, None, f"parameter values refused: {err}", host=host)
        for unit in files:  # the seven input files, and the extension's when the model has one
            with open(os.path.join(scratch, DEFAULT_NAMES[unit]), "wb") as f:
                f.write(files[unit])
        with open(os.path.join(scratch, FILE_LIST_NAME), "wb") as f:
            f.write(scratch_file_list())
        exe = find_simulator(setup.exe)
        if exe is None:
            return TaskRecord(label, FAILED, None, f"no simulator on {host}", host=host)
        t1 = time.monotonic()
        options = ["--capacity", "large"] if model.needs_large_capacity() else []
        status, err, seconds, timed_out = run_simulator(exe, scratch, setup.timeout, watch, options)
        t2 = time.monotonic()
        result = TaskRecord(label, OK, status, "", seconds=seconds, host=host)
        if isinstance(timed_out, str):
            result.status, result.message = TIMEOUT, timed_out
        elif timed_out:
            result.status, result.message = TIMEOUT, f"killed after {setup.timeout:g} s (--run-timeout)"
        elif status not in (0, EXIT_UNCONVERGED):
            result.status = FAILED
            result.message = _last_line(err) or f"the simulator ended with status {status}"
            if _launcher() and result.message.startswith(os.path.basename(_launcher()[0]) + ":"):
                # the helper that ties the run to the worker could not start the simulator
                result.message = f"the simulator {exe} could not be started: {result.message.rsplit(': ', 1)[-1]}"
        else:
            if status == EXIT_UNCONVERGED:
                result.status = UNCONVERGED
                result.message = _last_line(err) or "not every solve converged"
            try:
                result.values, result.field = setup.observer.extract(scratch, model, status, err)
            except ToolError as e:
                result.status, result.message = FAILED, f"results unreadable: {e}"
        if setup.keep_failed and result.status in (FAILED, TIMEOUT):
            if setup.send_back:
                result.files = files_of_run(scratch)
            else:
                result.kept = f"{host}:{keep_for_inspection(scratch)}"
                keep = True
        result.engine_seconds = (t1 - t0) + (time.monotonic() - t2)
        return result
    except OSError as err:
        kept = None
        if setup.keep_failed:
            with contextlib.suppress(OSError):
                kept = f"{host}:{keep_for_inspection(scratch)}"
                keep = True
        return TaskRecord(label, FAILED, None, f"on {host}: {err}", host=host, kept=kept)
    finally:
        if not keep:
            shutil.rmtree(scratch, ignore_errors=True)


SENT_BACK_LIMIT = 64 * 2 ** 20  # bytes of one file sent back; a larger one is cut to its start


def files_of_run(scratch: str) -> dict:
    """The files of a run's scratch directory (name -> bytes), to send back."""
    out = {}
    for name in sorted(os.listdir(scratch)):
        path = os.path.join(scratch, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                out[name] = f.read(SENT_BACK_LIMIT)
    return out


def keep_for_inspection(scratch: str) -> str:
    """Move a failed run's scratch directory out of the worker's own space
    (which goes when the worker goes) to the temporary directory's
    aqx2d-failed-runs; returns where it is now."""
    root = os.path.join(tempfile.gettempdir(), "aqx2d-failed-runs")
    os.makedirs(root, exist_ok=True)
    target = os.path.join(root, os.path.basename(scratch))
    shutil.move(scratch, target)
    return target


class Stopped(Exception):
    """SIGTERM arrived; raised in the main thread like KeyboardInterrupt."""

    def __init__(self, signum: int):
        super().__init__(f"signal {signum}")
        self.signum = signum


@contextlib.contextmanager
def stop_on_sigterm() -> Iterator[None]:
    """Turn SIGTERM into a Stopped exception while the block runs."""
    def handler(signum, _frame):
        raise Stopped(signum)

    try:
        old = signal.signal(signal.SIGTERM, handler)
    except ValueError:  # not the main thread: leave signals alone
        yield
        return
    try:
        yield
    finally:
        signal.signal(signal.SIGTERM, old)


@dataclass
class Batch:
    """Runs of one job on a client: submit them, then collect as they end."""

    client: Any
    setup: RunSetup
    tag: str = "aqx2d"
    _setup_future: Any = None
    _count: int = 0
    pending: dict = field(default_factory=dict)

    def shared(self):
        if self._setup_future is None:
            self._setup_future = self.client.scatter(self.setup, broadcast=True, hash=False)
        return self._setup_future

    def submit(self, runs: Sequence[tuple[Any, Sequence[float]]]) -> None:
        """Send (label, values) runs to the cluster."""
        for label, values in runs:
            self._submit_one(label, [float(v) for v in values], 0)

    def _submit_one(self, label: Any, values: list, resubmitted: int) -> Any:
        self._count += 1
        key = f"{self.tag}-{label}-{self._count}"
        fut = self.client.submit(run_task, self.shared(), label, values, key=key, pure=False, retries=0)
        self.pending[fut.key] = (fut, label, values, resubmitted)
        return fut

    def results(self) -> Iterator[TaskRecord]:
        """Results in the order the runs end; a run whose workers died is lost."""
        # Dask waits until a cluster is used: it is slow to import
        from distributed import as_completed
        from distributed.scheduler import KilledWorker

        lost = f"the workers running it died ({RETRIES_AFTER_LOST_WORKER + 1} times)"
        running = as_completed([f for f, _, _, _ in self.pending.values()])
        for fut in running:
            _, label, values, resubmitted = self.pending.pop(fut.key)
            if fut.status == "finished":
                yield fut.result()
            elif fut.status == "error":
                exc = fut.exception()
                if isinstance(exc, KilledWorker):
                    yield TaskRecord(label, LOST, None, lost)
                else:
                    yield TaskRecord(label, FAILED, None, f"{type(exc).__name__}: {exc}")
            elif resubmitted < RETRIES_AFTER_LOST_WORKER:
                # The scheduler dropped the run (its result went with a worker
                # it shut down): run it again rather than lose it.
                running.add(self._submit_one(label, values, resubmitted + 1))
            else:
                yield TaskRecord(label, LOST, None, lost)
            fut.release()

    def cancel(self) -> None:
        """Give up every run not yet collected."""
        futures = [entry[0] for entry in self.pending.values()]
        if futures:
            _quietly(lambda: self.client.cancel(futures))
        self.pending.clear()

    def running(self, threads: int) -> int:
        return min(threads, len(self.pending))


class JobFailed(Exception):
    """The job cannot go on, through no fault of its input files."""
