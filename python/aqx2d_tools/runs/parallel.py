"""Work items done in parallel processes, their results in the items' order.

The workers are forked from the caller, so that they start with what it has
read (a run's mesh and levels, a figure's frame) without sending it; each item
is given to a worker by its position only. With one job, or one item, the
items are done in the caller's own process. Whatever the number of jobs, each
item's work is the same, so the files written do not depend on it.
"""

import functools
import gc
import multiprocessing
import os
from concurrent.futures import ProcessPoolExecutor
from typing import Callable, Iterator, Optional

from ..errors import ToolError

_WORK: Optional[Callable] = None  # the work of the pool being run, inherited by its forked workers


def default_jobs() -> int:
    """The number of cores this process may run on."""
    try:
        return max(len(os.sched_getaffinity(0)), 1)
    except AttributeError:  # not on Linux
        return max(os.cpu_count() or 1, 1)


def _do(index: int):
    return _WORK(index)


def _forget_open_fonts() -> None:
    """In a forked worker: drop the fonts the caller had open. A font file
    is read lazily through its descriptor, whose offset a fork shares, so
    workers drawing text at once would read each other's glyphs. Fonts are
    held by matplotlib's caches: the font cache itself and those whose results
    keep a font (a parsed mathtext string, as a zone's marker is), so every
    cache of matplotlib is emptied."""
    for cached in gc.get_objects():
        if isinstance(cached, functools._lru_cache_wrapper) and \
                str(getattr(cached, "__module__", "")).startswith("matplotlib"):
            cached.cache_clear()


def run_in_order(work: Callable[[int], object], count: int, jobs: int) -> Iterator:
    """work(0), ..., work(count - 1), yielded in that order as each is done,
    on up to `jobs` forked processes. An exception raised by an item is raised
    here (the items after it are cancelled)."""
    global _WORK
    jobs = max(1, min(jobs, count))
    if jobs == 1 or "fork" not in multiprocessing.get_all_start_methods():
        for k in range(count):
            yield work(k)
        return
    if _WORK is not None:
        raise RuntimeError("run_in_order does not nest")
    _WORK = work
    try:
        with ProcessPoolExecutor(max_workers=jobs, mp_context=multiprocessing.get_context("fork"),
                                 initializer=_forget_open_fonts) as pool:
            futures = [pool.submit(_do, k) for k in range(count)]
            try:
                for future in futures:
                    yield future.result()
            finally:
                for future in futures:
                    future.cancel()
    finally:
        _WORK = None


def check_jobs(jobs: int) -> None:
    """--jobs must be at least 1."""
    if jobs < 1:
        raise ToolError(f"--jobs {jobs}: give 1 or more processes")


__all__ = ["default_jobs", "run_in_order", "check_jobs"]
