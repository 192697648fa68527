"""Output directories of the commands: a new run's files replace those of an
earlier one, and only files that a command itself names are ever removed."""

import os
import re
from typing import Iterable


def prepare_directory(path: str) -> str:
    """Create the output directory when it is missing; returns its path."""
    os.makedirs(path, exist_ok=True)
    return path


def remove_stale(directory: str, pattern: str, written: Iterable) -> list:
    """Remove the files of `directory` whose whole name matches `pattern` and
    that are not among `written` (names or paths); returns the names removed."""
    keep = {os.path.basename(str(p)) for p in written}
    own = re.compile(pattern)
    removed = []
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        if name not in keep and own.fullmatch(name) and os.path.isfile(path) and not os.path.islink(path):
            os.remove(path)
            removed.append(name)
    return removed
