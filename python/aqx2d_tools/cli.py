"""What the three commands share: the error type that becomes one line on
stderr with exit status 2, the wrapper that runs a command, and progress."""

import sys

from .errors import ToolError  # noqa: F401  (re-exported: commands import it from here)


EXIT_BAD_INPUT = 2


def run_command(prog, body, argv=None):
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


def note(prog, text):
    """One informational line on stderr."""
    print(f"{prog}: {text}", file=sys.stderr)


class Progress:
    """Counts done items of a long job on stderr.

    Shown when stderr is a terminal (rewriting one line) or when forced
    (one line per item, for logs); silent otherwise.
    """

    def __init__(self, prog, what, total, forced=False, stream=None):
        self.stream = stream if stream is not None else sys.stderr
        self.tty = bool(getattr(self.stream, "isatty", lambda: False)())
        self.shown = forced or self.tty
        self.prog, self.what, self.total = prog, what, total
        self.done = 0

    def step(self, detail=""):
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

    def finish(self):
        if self.shown and self.tty and self.done:
            self.stream.write("\n")
            self.stream.flush()
