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

import asyncio
import contextlib
import logging
import multiprocessing
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import warnings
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
# task to another worker at most this many times more. A worker that cannot
# work (its scratch space cannot be made or filled, it has no simulator) says
# so, and the run goes to another worker as many times more.
RETRIES_AFTER_LOST_WORKER = 2
# What the simulator says when its device is full: the worker's trouble, not the model's.
DEVICE_FULL = ("No space left on device", "Disk quota exceeded")


def scratch_file_list() -> bytes:
    """The file list a worker writes: flag 0, then its own names, all relative."""
    lines = [f"{0:6d}"] + [DEFAULT_NAMES[u] for u in FILE_LIST_ORDER]
    return ("\n".join(lines) + "\n").encode("ascii")


@dataclass
class ClusterSettings:
    """Where the runs go: a local cluster of ``workers`` processes, or a
    running scheduler (``tcp://`` or ``tls://`` with the three TLS files).
    ``dashboard`` serves the local cluster's dashboard on 127.0.0.1."""

    workers: Optional[int] = None
    scheduler: Optional[str] = None
    tls_ca_file: Optional[str] = None
    tls_cert: Optional[str] = None
    tls_key: Optional[str] = None
    connect_timeout: float = 30.0
    dashboard: bool = False


def default_workers() -> int:
    try:
        return max(len(os.sched_getaffinity(0)), 1)
    except (AttributeError, OSError):
        return os.cpu_count() or 1


# Every listener of a local cluster: the scheduler, the nannies, the workers
# and their HTTP servers, on this machine's loopback only.
LOOPBACK = "127.0.0.1"
# The module every local worker runs as it starts (see worker_setup.py).
WORKER_SETUP = "aqx2d_tools.ensemble.worker_setup"
QUIET_WORKER_LOGS = ("DASK_LOGGING__DISTRIBUTED", "critical")
# How long closing a client or a local cluster may take before it is given up.
CLOSE_TIMEOUT = 10.0


@contextlib.contextmanager
def open_client(settings: ClusterSettings) -> Iterator[Any]:
    """A Dask client on the cluster of the settings; a local cluster started
    here is shut down on leaving, whatever happens inside.

    A local cluster is private to this process: its scheduler and workers
    speak TLS with credentials made here and held in memory only (a process
    without them is refused), and it listens on 127.0.0.1 only."""
    # Dask waits until a cluster is used: it is slow to import
    import dask
    import distributed  # noqa: F401 - its settings are in dask.config before the set below, which would drop them

    with dask.config.set({"distributed.scheduler.allowed-failures": RETRIES_AFTER_LOST_WORKER}), \
            _quiet_cluster_logs():
        if settings.scheduler is None:
            with _children_write_to_null(), _local_client(settings) as client:
                yield client
            return
        security = None
        if settings.scheduler.startswith("tls://"):
            from distributed.security import Security

            security = Security(tls_ca_file=settings.tls_ca_file, tls_client_cert=settings.tls_cert,
                                tls_client_key=settings.tls_key, require_encryption=True)
        from distributed import Client

        try:
            client = Client(settings.scheduler, security=security, timeout=settings.connect_timeout)
        except (OSError, TimeoutError) as err:
            raise ToolError(f"--scheduler {settings.scheduler}: cannot connect ({err})") from None
        try:
            yield client
        finally:
            _quietly(lambda: client.close(timeout=CLOSE_TIMEOUT))


@contextlib.contextmanager
def _local_client(settings: ClusterSettings) -> Iterator[Any]:
    # Dask waits until a cluster is used: it is slow to import
    from distributed import Client, LocalCluster
    from distributed.security import Security
    from distributed.system import MEMORY_LIMIT

    k = settings.workers or default_workers()
    security = Security.temporary()
    # The HTTP servers take free ports on the loopback: a fixed port would
    # clash with another cluster on the same machine.
    http = f"{LOOPBACK}:0"
    others = set(multiprocessing.active_children())
    loop, stop_loop = _loop_without_interrupts()
    cluster = client = None
    # A worker process reads its logging levels as it starts, from the
    # environment it inherits: quiet from the first line on.
    saved_env = os.environ.get(QUIET_WORKER_LOGS[0])
    os.environ[QUIET_WORKER_LOGS[0]] = QUIET_WORKER_LOGS[1]
    interrupted = False
    try:
        cluster = LocalCluster(n_workers=0, threads_per_worker=1, processes=True, host=LOOPBACK,
                               protocol="tls://", security=security, scheduler_port=0, loop=loop,
                               dashboard_address=http if settings.dashboard else None,
                               scheduler_kwargs={"dashboard_address": http, "dashboard": settings.dashboard},
                               silence_logs=logging.CRITICAL)
        # Workers are added only now, so that they too serve no dashboard
        # unless asked and bind their HTTP servers to the loopback.
        cluster.new_spec["options"].update(dashboard=settings.dashboard, dashboard_address=http,
                                           preload=[WORKER_SETUP], memory_limit=max(MEMORY_LIMIT // k, 1))
        cluster.scale(k)
        client = Client(cluster, security=security)
        if settings.dashboard:
            print(f"aqx2d: the dashboard of the local cluster is at {client.dashboard_link}", file=sys.stderr)
        yield client
    except BaseException as err:
        interrupted = not isinstance(err, Exception)
        raise
    finally:
        # Interrupted, the cluster may be half-started: its close is given
        # a short time, then the workers that are left are killed.
        timeout = 2.0 if interrupted else CLOSE_TIMEOUT
        if client is not None:
            _quietly(lambda: client.close(timeout=timeout))
        if cluster is not None:
            _quietly(lambda: cluster.close(timeout=timeout))
            # What did not close in time is killed below, not again at exit.
            cluster.shutdown_on_close = False
        for worker in set(multiprocessing.active_children()) - others:
            with contextlib.suppress(OSError, ValueError):
                worker.kill()
        stop_loop()
        if interrupted:
            _silence_remains()
        if saved_env is None:
            os.environ.pop(QUIET_WORKER_LOGS[0], None)
        else:
            os.environ[QUIET_WORKER_LOGS[0]] = saved_env


# The signals a terminal or a batch system sends to a whole process group.
GROUP_SIGNALS = {signal.SIGINT, signal.SIGTERM}


def _loop_without_interrupts() -> tuple[Any, Callable[[], None]]:
    """An event loop running in a thread of its own that blocks SIGINT and SIGTERM.

    The local cluster starts its worker processes from this loop's threads,
    and a process starts with its parent thread's signal mask: a Ctrl-C at
    the terminal or a SIGTERM to the job, which reach every process of its
    group, thus never stop a worker half-started (worker_setup then takes
    the worker out of the group; the client closes its workers itself). The
    main thread still takes the signals."""
    # Dask waits until a cluster is used: it is slow to import
    from distributed.utils import LoopRunner

    runner = LoopRunner()
    old = signal.pthread_sigmask(signal.SIG_BLOCK, GROUP_SIGNALS)
    try:
        runner.start()  # the loop's thread starts with this thread's mask
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old)
    loop = runner.loop
    finished = threading.Event()

    async def finish() -> None:
        # What a close left undone (an interrupted start) ends here, so
        # that nothing is left pending when the loop closes.
        tasks = [t for t in asyncio.all_tasks() if t is not asyncio.current_task()]
        for t in tasks:
            t.cancel()
        with contextlib.suppress(BaseException):
            await asyncio.wait_for(asyncio.gather(*tasks, return_exceptions=True), 2.0)
        finished.set()

    def stop() -> None:
        loop.add_callback(finish)
        finished.wait(3.0)
        _quietly(lambda: runner.stop(timeout=3.0))

    return loop, stop


@contextlib.contextmanager
def _children_write_to_null() -> Iterator[None]:
    """Processes started inside (the local cluster's workers and helpers)
    inherit the null device as their stderr, from their first line on; this
    process goes on writing to its own stderr through ``sys.stderr``."""
    try:
        sys.stderr.flush()
        keep = os.dup(2)  # not inherited by children
    except (OSError, ValueError, AttributeError):
        yield
        return
    swapped = None
    try:
        if getattr(sys.stderr, "fileno", None) is not None and _fileno(sys.stderr) == 2:
            swapped = sys.stderr
            sys.stderr = open(keep, "w", buffering=1, encoding=swapped.encoding, errors=swapped.errors,
                              closefd=False)
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 2)
        os.close(null)
        yield
    except BaseException as err:
        if not isinstance(err, Exception):
            # Interrupted: what is left of the cluster may still start a
            # process or two as this one ends; they too write to the null device.
            raise
        _restore_stderr(swapped, keep)
        raise
    else:
        _restore_stderr(swapped, keep)


def _restore_stderr(swapped: Any, keep: int) -> None:
    if swapped is not None:
        with contextlib.suppress(OSError, ValueError):
            sys.stderr.flush()
        sys.stderr = swapped
    os.dup2(keep, 2)
    os.close(keep)


def _fileno(stream: Any) -> int:
    try:
        return stream.fileno()
    except (OSError, ValueError, AttributeError):
        return -1


def _silence_remains() -> None:
    """After an interrupted start the cluster library leaves tasks and
    coroutines behind that complain when they are collected, as the process
    ends; what is left of the cluster says nothing more."""
    logging.getLogger("asyncio").disabled = True
    warnings.filterwarnings("ignore", message="coroutine .* was never awaited", category=RuntimeWarning)
    sys.unraisablehook = lambda _unraisable: None


@contextlib.contextmanager
def _quiet_cluster_logs() -> Iterator[None]:
    """Keep the cluster library's own log lines (failed heartbeats, closed
    streams, reconnections) off the user's terminal: what matters reaches
    the user as the command's own messages."""
    roots = ("distributed", "tornado", "asyncio")
    names = [n for n in list(logging.root.manager.loggerDict) if n.split(".")[0] in roots]
    loggers = [logging.getLogger(n) for n in set(names) | set(roots)]  # some carry levels of their own
    saved = [lg.level for lg in loggers]
    for lg in loggers:
        lg.setLevel(logging.CRITICAL + 1)
    try:
        yield
    finally:
        for lg, level in zip(loggers, saved):
            lg.setLevel(level)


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
    worker: str = ""  # the worker's address, when the run was lost for the worker's reasons


def _worker_address() -> str:
    try:
        # Dask waits until a cluster is used: it is slow to import
        from distributed import get_worker

        return get_worker().address
    except (ImportError, ValueError, AttributeError):
        return ""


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

    def lost(cause: str) -> TaskRecord:
        # The worker's trouble: the run goes to another worker, and --resume runs it again.
        return TaskRecord(label, LOST, None, cause, host=host, worker=_worker_address())

    try:
        root = _scratch_root(setup)
        os.makedirs(root, exist_ok=True)
        scratch = tempfile.mkdtemp(prefix=f"aqx2d-run-{label}-", dir=root)
    except OSError as err:
        return lost(f"no scratch directory on {host}: {err}")
    keep = False
    try:
        try:
            model = setup.editor.edited(values)
            files = dict(setup.files)
            files.update(setup.editor.files_of(model))
        except ToolError as err:
            return TaskRecord(label, FAILED, None, f"parameter values refused: {err}", host=host)
        try:
            for unit in files:  # the seven input files, and the extension's when the model has one
                with open(os.path.join(scratch, DEFAULT_NAMES[unit]), "wb") as f:
                    f.write(files[unit])
            with open(os.path.join(scratch, FILE_LIST_NAME), "wb") as f:
                f.write(scratch_file_list())
        except OSError as err:
            return lost(f"the scratch directory on {host} cannot be filled: {err}")
        exe = find_simulator(setup.exe)
        if exe is None:
            return lost(f"no simulator on {host}")
        t1 = time.monotonic()
        options = ["--capacity", "large"] if model.needs_large_capacity() else []
        try:
            status, err, seconds, timed_out = run_simulator(exe, scratch, setup.timeout, watch, options)
        except OSError as e:
            return lost(f"the simulator cannot be started on {host}: {e}")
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
            if status == 2 and any(text in err for text in DEVICE_FULL):
                result.status, result.worker = LOST, _worker_address()
                result.message = f"the scratch directory on {host} is full: {result.message}"
        else:
            if status == EXIT_UNCONVERGED:
                result.status = UNCONVERGED
                result.message = _last_line(err) or "not every solve converged"
            try:
                result.values, result.field = setup.observer.extract(scratch, model, status, err)
            except ToolError as e:
                result.status, result.message = FAILED, f"results unreadable: {e}"
            else:
                if not all(a is None or np.all(np.isfinite(a)) for a in (result.values, result.field)):
                    result.status, result.values, result.field = FAILED, None, None
                    result.message = "the heads hold a value that is not a finite number"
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


class Stopped(BaseException):
    """SIGTERM arrived; raised in the main thread like KeyboardInterrupt.

    Not an Exception, for the same reason as KeyboardInterrupt: the cluster
    library's catch-alls (which close a half-started cluster and wait for
    workers the same signal stopped) must let it through."""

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
    _avoid: dict = field(default_factory=dict)  # key -> the workers that could not do its run

    def shared(self):
        if self._setup_future is None:
            self._setup_future = self.client.scatter(self.setup, broadcast=True, hash=False)
        return self._setup_future

    def submit(self, runs: Sequence[tuple[Any, Sequence[float]]]) -> None:
        """Send (label, values) runs to the cluster."""
        for label, values in runs:
            self._submit_one(label, [float(v) for v in values], 0)

    def _submit_one(self, label: Any, values: list, resubmitted: int, avoid: frozenset = frozenset()) -> Any:
        self._count += 1
        key = f"{self.tag}-{label}-{self._count}"
        where = {}
        if avoid:
            # Rather any worker but these; one of them when no other is left.
            others = [w for w in self.client.scheduler_info().get("workers", {}) if w not in avoid]
            if others:
                where = {"workers": others, "allow_other_workers": True}
        fut = self.client.submit(run_task, self.shared(), label, values, key=key, pure=False, retries=0, **where)
        self.pending[fut.key] = (fut, label, values, resubmitted)
        self._avoid[fut.key] = avoid
        return fut

    def results(self) -> Iterator[TaskRecord]:
        """Results in the order the runs end; a run whose workers died is lost."""
        # Dask waits until a cluster is used: it is slow to import
        from distributed import as_completed
        from distributed.scheduler import KilledWorker

        lost = f"the workers running it died ({RETRIES_AFTER_LOST_WORKER + 1} times)"
        running = as_completed([entry[0] for entry in self.pending.values()])
        for fut in running:
            _, label, values, resubmitted = self.pending.pop(fut.key)
            avoid = self._avoid.pop(fut.key, frozenset())
            if fut.status not in ("finished", "error") and not self.connected():
                # The client lost its scheduler (and the scheduler dropped
                # every run with it): nothing can be sent again.
                self.pending.clear()
                raise SchedulerLost(scheduler_address(self.client))
            if fut.status == "finished":
                rec = fut.result()
                if rec.status == LOST and rec.worker and len(avoid) < RETRIES_AFTER_LOST_WORKER:
                    # The worker could not work: another one runs it.
                    running.add(self._submit_one(label, values, resubmitted, avoid | {rec.worker}))
                else:
                    yield rec
            elif fut.status == "error":
                exc = fut.exception()
                if isinstance(exc, KilledWorker):
                    yield TaskRecord(label, LOST, None, lost)
                else:
                    yield TaskRecord(label, FAILED, None, f"{type(exc).__name__}: {exc}")
            elif resubmitted < RETRIES_AFTER_LOST_WORKER:
                # The scheduler dropped the run (its result went with a worker
                # it shut down): run it again rather than lose it.
                running.add(self._submit_one(label, values, resubmitted + 1, avoid))
            else:
                yield TaskRecord(label, LOST, None, lost)
            fut.release()

    def connected(self) -> bool:
        return client_connected(self.client)

    def cancel(self) -> None:
        """Give up every run not yet collected."""
        futures = [entry[0] for entry in self.pending.values()]
        if futures and self.connected():
            _quietly(lambda: self.client.cancel(futures))
        self.pending.clear()

    def running(self, threads: int) -> int:
        return min(threads, len(self.pending))


def client_connected(client: Any) -> bool:
    """Whether a client still speaks with its scheduler."""
    comm = getattr(client, "scheduler_comm", None)
    return client.status == "running" and comm is not None and not comm.closed()


def scheduler_address(client: Any) -> str:
    return client.scheduler.address if getattr(client, "scheduler", None) is not None else "?"


class JobFailed(Exception):
    """The job cannot go on, through no fault of its input files."""


class SchedulerLost(JobFailed):
    """The scheduler went away under a job."""

    def __init__(self, address: str):
        super().__init__(f"the scheduler at {address} went away")
        self.address = address
