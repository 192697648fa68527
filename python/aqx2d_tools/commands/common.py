"""What the commands share: the wrapper that turns the toolkit's error type
into one line on stderr with exit status 2 (and, for the commands that use a
cluster, a stopped or failed job into 143 or 1), informational lines,
progress, the options of a number or a list of times, and the cluster
options."""

import argparse
import math
import os
import sys
from typing import Callable, Optional

from ..ensemble.cluster import ClusterSettings, JobFailed, Stopped, stop_on_sigterm
from ..ensemble.manager import PROGRESS_FILE, STOP_FILE, ManagerSettings
from ..plots.figure_units import plot_units
from ..errors import ToolError, printable  # ToolError re-exported: code that imports it from here keeps working

__all__ = ["ToolError", "EXIT_BAD_INPUT", "run_command", "note", "warn", "Progress", "finite_number",
           "parse_times"]

EXIT_BAD_INPUT = 2


def finite_number(text: str, what: str) -> float:
    """The finite real that an option's text gives; ToolError naming WHAT otherwise."""
    try:
        value = float(text)
    except ValueError:
        raise ToolError(f"{what}: {text.strip()!r} is not a number") from None
    if not math.isfinite(value):
        raise ToolError(f"{what}: {text.strip()!r} is not a finite number")
    return value


def list_values_attached(argv: Optional[list], options: tuple) -> list:
    """The arguments with the value of each list option joined to it
    (``--times -1,10`` as ``--times=-1,10``), so that a list that starts with
    a minus is read as a value, not as an option."""
    args = list(sys.argv[1:] if argv is None else argv)
    out = []
    k = 0
    while k < len(args):
        a = str(args[k])
        if a in options and k + 1 < len(args) and str(args[k + 1]).startswith("-") \
                and not str(args[k + 1]).startswith("--"):
            out.append(f"{a}={args[k + 1]}")
            k += 2
            continue
        out.append(args[k])
        k += 1
    return out


def parse_times(text: str, option: str = "--times") -> list:
    """A comma-separated list of finite times (empty entries skipped); at least one."""
    times = [finite_number(part, option) for part in text.split(",") if part.strip()]
    if not times:
        raise ToolError(f"{option}: no time given")
    return times


def run_command(prog: str, body: Callable, argv: Optional[list] = None) -> int:
    """Run body(argv) and turn every expected failure into one stderr line
    (with any control character of a file's text shown escaped).

    Returns the exit status: 0 on success, 2 on bad input, 130 on Ctrl-C.
    """
    def say(text: str) -> int:
        print(f"{prog}: {printable(text)}", file=sys.stderr)
        return EXIT_BAD_INPUT

    try:
        body(argv)
    except ToolError as err:
        return say(str(err))
    except FileNotFoundError as err:
        return say(f"no such file: {err.filename}")
    except IsADirectoryError as err:
        return say(f"is a directory, not a file: {err.filename}")
    except PermissionError as err:
        return say(f"permission denied: {err.filename}")
    except OSError as err:
        where = f": {err.filename}" if err.filename else ""
        return say(f"{err.strerror or err}{where}")
    except UnicodeDecodeError as err:
        return say(f"not a text file ({err.reason})")
    except MemoryError:
        return say("out of memory: what the command needs does not fit in the memory this process may use")
    except KeyboardInterrupt:
        print(f"{prog}: interrupted", file=sys.stderr)
        return 130
    return 0


def note(prog: str, text: str) -> None:
    """One informational line on stderr."""
    print(f"{prog}: {printable(text)}", file=sys.stderr)


def warn(prog: str, text: str) -> None:
    """One warning line on stderr: the result may not be what was meant."""
    print(f"{prog}: warning: {printable(text)}", file=sys.stderr)


class Progress:
    """Counts done items of a long job on stderr.

    Shown when stderr is a terminal (rewriting one line) or when forced
    (one line per item, for logs); silent otherwise.
    """

    def __init__(self, prog: str, what: str, total: int, forced: bool = False, stream=None):
        self.stream = stream if stream is not None else sys.stderr
        self.tty = bool(getattr(self.stream, "isatty", lambda: False)())
        self.shown = forced or self.tty
        self.prog, self.what, self.total = prog, what, total
        self.done = 0

    def step(self, detail: str = "") -> None:
        """One more item done; `detail` is shown beside the count."""
        self.done += 1
        if not self.shown:
            return
        text = f"{self.prog}: {self.what} {self.done}/{self.total}"
        if detail:
            text += f" ({detail})"
        if self.tty:
            self.stream.write("\r" + text + "\x1b[K")
        else:
            self.stream.write(text + "\n")
        self.stream.flush()

    def finish(self) -> None:
        """End the progress line."""
        if self.shown and self.tty and self.done:
            self.stream.write("\n")
            self.stream.flush()
def add_model_arguments(p: argparse.ArgumentParser) -> None:
    """DIR PARAMS.toml WELLS.csv: the arguments of every command over the ensemble engine."""
    p.add_argument("directory", metavar="DIR", help="model directory holding aqx2d.fnames")
    p.add_argument("parameters", metavar="PARAMS.toml", help="the parameters: one [[parameter]] table each")
    p.add_argument("wells", metavar="WELLS.csv", help="observation wells: name,x,y")


def add_cluster_options(p: argparse.ArgumentParser) -> None:
    """The options of every command that runs on a cluster."""
    g = p.add_argument_group("cluster")
    g.add_argument("--workers", type=int, metavar="K",
                   help="start a local cluster of K single-threaded worker processes "
                        "(default: one per core of this machine)")
    g.add_argument("--scheduler", metavar="ADDRESS",
                   help="use the running cluster of this scheduler: tcp://HOST:PORT (a trusted "
                        "network only) or tls://HOST:PORT with --tls-ca-file, --tls-cert, --tls-key")
    g.add_argument("--tls-ca-file", metavar="PEM", help="certificate authority of the cluster")
    g.add_argument("--tls-cert", metavar="PEM", help="this client's certificate")
    g.add_argument("--tls-key", metavar="PEM", help="this client's private key")
    g.add_argument("--dashboard", action="store_true",
                   help="serve the local cluster's Dask dashboard on 127.0.0.1 (its address goes to stderr); "
                        "default: none")
    g.add_argument("--exe", metavar="PATH",
                   help="the simulator, a path valid on every worker (default: $AQX2D on a local cluster, "
                        "else aqx2d on the workers' PATH); a relative path is taken from here on a local "
                        "cluster and refused for --scheduler")
    g.add_argument("--run-timeout", type=float, metavar="SECONDS",
                   help="give up a run after this long (its process is killed); default: no limit")
    g.add_argument("--keep-failed", action="store_true",
                   help="keep the scratch directories of failed and timed-out runs on the workers, in "
                        "their temporary directory's aqx2d-failed-runs (the message of each run says where)")


def add_unit_options(p: argparse.ArgumentParser) -> None:
    """The model's units for the figures of a command (labels; times converted to a display unit)."""
    g = p.add_argument_group("units of the figures")
    g.add_argument("--length-unit", metavar="UNIT", help="length unit of the model, for the labels (m, ft, ...)")
    g.add_argument("--time-unit", metavar="UNIT",
                   help="time unit of the model; UNIT:SHOWN shows the times in SHOWN (s, min, h, d, wk, yr)")


def figure_units(args: argparse.Namespace):
    """The Units of the options, or None when the model's units were not given."""
    if args.length_unit is None and args.time_unit is None:
        return None
    return plot_units(args.length_unit or "m", args.time_unit or "s")


def cluster_settings(args: argparse.Namespace) -> ClusterSettings:
    """Check the cluster options and gather them."""
    tls = (args.tls_ca_file, args.tls_cert, args.tls_key)
    if args.workers is not None and args.workers < 1:
        raise ToolError(f"--workers {args.workers}: at least one worker")
    if args.run_timeout is not None and not args.run_timeout > 0:
        raise ToolError(f"--run-timeout {args.run_timeout}: must be positive")
    if args.scheduler is None:
        if any(tls):
            raise ToolError("--tls-ca-file, --tls-cert and --tls-key belong to --scheduler tls://...")
        return ClusterSettings(workers=args.workers, dashboard=args.dashboard)
    if args.dashboard:
        raise ToolError("--dashboard is the local cluster's; a running scheduler serves its own")
    if args.workers is not None:
        raise ToolError("--workers starts a local cluster; it does not go with --scheduler")
    address = args.scheduler
    if address.startswith("tls://"):
        missing = [o for o, v in zip(("--tls-ca-file", "--tls-cert", "--tls-key"), tls) if not v]
        if missing:
            raise ToolError(f"--scheduler {address}: a tls:// scheduler needs {', '.join(missing)}")
        for option, path in zip(("--tls-ca-file", "--tls-cert", "--tls-key"), tls):
            if not os.path.isfile(path):
                raise ToolError(f"{option} {path}: no such file")
    elif address.startswith("tcp://"):
        if any(tls):
            raise ToolError(f"--scheduler {address}: the TLS files need a tls:// address")
    else:
        raise ToolError(f"--scheduler {address}: expected tcp://HOST:PORT or tls://HOST:PORT")
    return ClusterSettings(scheduler=address, tls_ca_file=args.tls_ca_file, tls_cert=args.tls_cert,
                           tls_key=args.tls_key)


def cluster_exe(args: argparse.Namespace) -> Optional[str]:
    """The simulator the workers run: --exe, else (on a local cluster) $AQX2D,
    else None (aqx2d on the workers' PATH). A relative path is made absolute
    here for a local cluster, whose workers share this directory; a remote
    cluster's workers do not, so it is refused."""
    exe = args.exe
    if exe is None and args.scheduler is None:
        exe = os.environ.get("AQX2D") or None
    if exe is None or os.path.isabs(exe):
        return exe
    if args.scheduler is not None:
        raise ToolError(f"--exe {exe}: a relative path means nothing on the workers of --scheduler "
                        f"{args.scheduler}; give an absolute path valid on every worker")
    return os.path.abspath(exe)


def run_cluster_command(prog: str, body: Callable, argv=None) -> int:
    """Run a command that uses a cluster: exit status 0, 1 when the job cannot
    go on (its message on stderr), 2 on bad input, 130 after Ctrl-C and 143
    after SIGTERM."""

    try:
        with stop_on_sigterm():
            return run_command(prog, body, argv)
    except Stopped:
        print(f"{prog}: stopped by SIGTERM", file=sys.stderr)
        return 143
    except JobFailed as err:
        print(f"{prog}: {printable(str(err))}", file=sys.stderr)
        return 1


def add_run_manager_options(p: argparse.ArgumentParser) -> None:
    """The options of the run manager, beside the cluster options."""
    g = p.add_argument_group("run manager")
    g.add_argument("--timeout-factor", type=float, metavar="F",
                   help="give up a run taking longer than F times the median run time of the job, once five "
                        "runs have ended (--run-timeout still holds every run)")
    g.add_argument("--duplicate-overdue", action="store_true",
                   help="start a run taking longer than twice the median a second time on a free worker; "
                        "the first to end counts")


def manager_settings(args: argparse.Namespace, out: str, live: Optional[bool] = None) -> ManagerSettings:
    """The run manager's settings from the options, with the stop file and
    the progress table in OUT."""
    if args.timeout_factor is not None and not (math.isfinite(args.timeout_factor) and args.timeout_factor > 1.0):
        raise ToolError(f"--timeout-factor {args.timeout_factor}: must be a number above 1")
    return ManagerSettings(timeout_factor=args.timeout_factor, duplicate_overdue=args.duplicate_overdue,
                           stop_file=os.path.join(out, STOP_FILE), progress_csv=os.path.join(out, PROGRESS_FILE),
                           live=live)
