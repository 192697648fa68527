"""What the commands share: the wrapper that turns the toolkit's error type
into one line on stderr with exit status 2, informational lines, and progress."""

import math
import sys
from typing import Callable, Optional

from .errors import ToolError  # re-exported: code that imports it from here keeps working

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


def parse_times(text: str, option: str = "--times") -> list:
    """A comma-separated list of finite times (empty entries skipped); at least one."""
    times = [finite_number(part, option) for part in text.split(",") if part.strip()]
    if not times:
        raise ToolError(f"{option}: no time given")
    return times


def run_command(prog: str, body: Callable, argv: Optional[list] = None) -> int:
    """Run body(argv) and turn every expected failure into one stderr line.

    Returns the exit status: 0 on success, 2 on bad input, 130 on Ctrl-C.
    """
    try:
        body(argv)
    except ToolError as err:
        print(f"{prog}: {err}", file=sys.stderr)
        return EXIT_BAD_INPUT
    except FileNotFoundError as err:
        print(f"{prog}: no such file: {err.filename}", file=sys.stderr)
        return EXIT_BAD_INPUT
    except IsADirectoryError as err:
        print(f"{prog}: is a directory, not a file: {err.filename}", file=sys.stderr)
        return EXIT_BAD_INPUT
    except PermissionError as err:
        print(f"{prog}: permission denied: {err.filename}", file=sys.stderr)
        return EXIT_BAD_INPUT
    except OSError as err:
        where = f": {err.filename}" if err.filename else ""
        print(f"{prog}: {err.strerror or err}{where}", file=sys.stderr)
        return EXIT_BAD_INPUT
    except UnicodeDecodeError as err:
        print(f"{prog}: not a text file ({err.reason})", file=sys.stderr)
        return EXIT_BAD_INPUT
    except KeyboardInterrupt:
        print(f"{prog}: interrupted", file=sys.stderr)
        return 130
    return 0


def note(prog: str, text: str) -> None:
    """One informational line on stderr."""
    print(f"{prog}: {text}", file=sys.stderr)


def warn(prog: str, text: str) -> None:
    """One warning line on stderr: the result may not be what was meant."""
    print(f"{prog}: warning: {text}", file=sys.stderr)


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
