"""A journal of simulator runs kept in an output directory, so that a job cut
short (Ctrl-C, SIGTERM, a killed client) reruns only what did not finish.

``runs.csv`` holds one row per finished run: ``run,status,message``, the
parameter values as applied and one column per observation (the simulated
value, empty when the run produced none). A row is written whole, as the run
ends; a row cut short by an interruption is passed over when the journal is
read back, and a run whose recorded values differ from those asked for now
is run again.
"""

from __future__ import annotations

import csv
import io
import math
import os
import threading
from dataclasses import dataclass
from typing import Any, Callable, Optional, Sequence

import numpy as np

from ..errors import ToolError
from .cluster import OK, RunSetup, TaskRecord
from .manager import ManagerSettings, RunManager, StoppedGracefully
from .parameters import format_value
from .tables import keep_failed_run

RUN_COLUMNS = ("run", "status", "message")


def observation_label(name: str, time: float) -> str:
    """``WELL@TIME``: the name of an observation in the tables."""
    return f"{name}@{format_value(time)}"


def _line(cells: Sequence[str]) -> str:
    buf = io.StringIO()
    csv.writer(buf, lineterminator="\n").writerow(cells)
    return buf.getvalue()


@dataclass
class JournalEntry:
    """A finished run as the journal holds it."""

    status: str
    message: str
    values: tuple  # the parameter values as text
    simulated: Optional[np.ndarray]


class RunJournal:
    """``runs.csv`` of one stage of a job, in directory ``where``."""

    def __init__(self, where: str, parameter_names: Sequence[str], observations: Sequence[str]):
        self.path = os.path.join(where, "runs.csv")
        self.header = list(RUN_COLUMNS) + list(parameter_names) + list(observations)
        self.nparam = len(parameter_names)
        self.nobs = len(observations)
        self.entries: dict[str, JournalEntry] = {}
        self._lock = threading.Lock()  # the fits of several starts add to one journal

    def open(self, resume: bool) -> None:
        """Start the journal, or (resuming) read what it holds and go on
        appending after its last whole row."""
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        if resume and os.path.exists(self.path):
            self._read()
        text = _line(self.header) + "".join(self._row(k, e) for k, e in self.entries.items())
        tmp = self.path + ".part"
        with open(tmp, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        os.replace(tmp, self.path)

    def _read(self) -> None:
        with open(self.path, encoding="utf-8", newline="") as f:
            text = f.read()
        if not text.endswith("\n"):
            text = text[: text.rfind("\n") + 1]  # the last row was cut short
        rows = list(csv.reader(io.StringIO(text)))
        if not rows or rows[0] != self.header:
            raise ToolError(f"{self.path}, line 1: not the header of this job; cannot resume "
                            "(the parameters or observations differ)")
        for row in rows[1:]:
            if len(row) != len(self.header):
                continue
            values = tuple(row[3:3 + self.nparam])
            sim = row[3 + self.nparam:]
            simulated = None
            if all(sim):
                try:
                    simulated = np.array([float(v) for v in sim])
                except ValueError:
                    continue
            self.entries[row[0]] = JournalEntry(row[1], row[2], values, simulated)

    def _row(self, label: str, e: JournalEntry) -> str:
        sim = [""] * self.nobs if e.simulated is None else [format_value(v) for v in e.simulated]
        return _line([label, e.status, e.message, *e.values, *sim])

    def finished(self, label: str, values: Sequence[float]) -> Optional[JournalEntry]:
        """The journal's entry of this run if it ran with these very values."""
        e = self.entries.get(label)
        if e is None or e.values != tuple(format_value(v) for v in values):
            return None
        return e

    def add(self, label: str, values: Sequence[float], res: TaskRecord) -> JournalEntry:
        sim = None if res.values is None or res.status != OK else np.asarray(res.values, dtype=float)
        e = JournalEntry(res.status, res.message, tuple(format_value(v) for v in values), sim)
        with self._lock, open(self.path, "a", encoding="utf-8", newline="") as f:
            self.entries[label] = e
            f.write(self._row(label, e))
            f.flush()
        return e


def run_through_journal(client: Any, setup: RunSetup, journal: RunJournal,
                        runs: Sequence[tuple[str, Sequence[float]]], tag: str,
                        note: Callable[[str], None] = lambda text: None, threads: int = 1,
                        manager: Optional[ManagerSettings] = None, names: Sequence[str] = (),
                        failed_dir: Optional[str] = None) -> list[JournalEntry]:
    """Run every (label, values) not already in the journal with these
    values through the run manager, recording each as it ends; the entries
    in the order asked. A failed run's files sent back go to
    ``failed_dir/LABEL``. StoppedGracefully when the stop file ended it."""
    todo = [(label, [float(v) for v in values]) for label, values in runs
            if journal.finished(label, values) is None]
    if todo:
        values_of = dict(todo)
        rm = RunManager(client, setup, threads, manager, tag=tag, note=note)
        for res in rm.run(todo):
            journal.add(res.label, values_of[res.label], res)
            if res.status != OK:
                kept = res.kept
                if res.files is not None and failed_dir:
                    kept = keep_failed_run(os.path.join(failed_dir, str(res.label)), res, names,
                                           values_of[res.label])
                where = f" (kept in {kept})" if kept else ""
                note(f"run {res.label}: {res.status}: {res.message}{where}")
        if rm.stopped:
            raise StoppedGracefully(len(rm.not_run))
    return [journal.entries[label] for label, _ in runs]


def simulated_rows(entries: Sequence[JournalEntry], nobs: int) -> np.ndarray:
    """The simulated values of the entries as rows, NaN for a run that gave none."""
    out = np.full((len(entries), nobs), math.nan)
    for k, e in enumerate(entries):
        if e.simulated is not None:
            out[k] = e.simulated
    return out
