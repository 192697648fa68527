"""The tables of an ensemble in its output directory, written as the runs end
so that an interrupted ensemble keeps every finished realization.

``realizations.csv``: ``realization,status,exit,message`` and one column per
parameter (the value as applied, as the shortest text that reads back as
the same double); ``observations.csv``: ``realization,name,time,simulated``
for the runs that produced values; ``summary.csv``: ``name,time,mean,std,
p05,p50,p95,count`` over the runs whose status is ok. The heads of the last
level of each ok run are kept in ``fields/`` for the maps. ``job.json``
records what the ensemble is, so that ``--resume`` can refuse another one.

While runs end, rows are appended in the order they end; once every
realization is in, the tables are written again in realization order.
"""

from __future__ import annotations

import csv
import io
import json
import os
import dataclasses
from dataclasses import dataclass
from typing import Optional, Sequence

import numpy as np

from ..errors import ToolError
from .parameters import format_value

JOB_FORMAT = "aqx2d-ensemble 1"
REALIZATION_COLUMNS = ("realization", "status", "exit", "message")
OBSERVATION_COLUMNS = ("realization", "name", "time", "simulated")
SUMMARY_COLUMNS = ("name", "time", "mean", "std", "p05", "p50", "p95", "count")
STATUSES = ("ok", "unconverged", "failed", "timeout", "lost")


@dataclass
class Record:
    """One finished realization as its rows hold it."""

    number: int
    status: str
    exit: Optional[int]
    message: str
    simulated: Optional[np.ndarray] = None  # one value per observation point, or None
    field: Optional[np.ndarray] = dataclasses.field(default=None, repr=False)


def _csv_line(values: Sequence[str]) -> str:
    buf = io.StringIO()
    csv.writer(buf, lineterminator="\n").writerow(values)
    return buf.getvalue()


def _replace(path: str, text: str) -> None:
    """Write a whole file so that a reader never sees half of it."""
    tmp = path + ".part"
    with open(tmp, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    os.replace(tmp, path)


# What a difference of each part of job.json means, in the user's terms.
DIFFERENCES = {
    "model": "the model's input files differ",
    "parameters": "the parameters file differs",
    "observation_points": "the wells or the observation times differ",
    "realizations": "the realizations differ (their values or their numbers: another --seed, --n or "
                    "--realizations file)",
}


class EnsembleFiles:
    """The output directory of one ensemble."""

    def __init__(self, out: str, parameter_names: Sequence[str], points: Sequence[tuple[str, float]]):
        self.out = out
        self.names = list(parameter_names)
        self.points = list(points)
        self.realizations = os.path.join(out, "realizations.csv")
        self.observations = os.path.join(out, "observations.csv")
        self.summary = os.path.join(out, "summary.csv")
        self.job = os.path.join(out, "job.json")
        self.fields = os.path.join(out, "fields")
        self._rows = None
        self._obs = None

    # -- starting and resuming ------------------------------------------------

    def holds_job(self) -> bool:
        return os.path.exists(self.job) or os.path.exists(self.realizations)

    def start(self, fingerprint: dict) -> None:
        """A fresh ensemble: the job description and the table headers."""
        os.makedirs(self.fields, exist_ok=True)
        for name in os.listdir(self.fields):
            if name.endswith(".npy"):
                os.remove(os.path.join(self.fields, name))
        _replace(self.job, json.dumps({"format": JOB_FORMAT, **fingerprint}, indent=1, sort_keys=True) + "\n")
        _replace(self.realizations, _csv_line(list(REALIZATION_COLUMNS) + self.names))
        _replace(self.observations, _csv_line(OBSERVATION_COLUMNS))
        if os.path.exists(self.summary):
            os.remove(self.summary)

    def check_job(self, fingerprint: dict) -> None:
        """Refuse to resume an ensemble other than this one."""
        try:
            with open(self.job, encoding="utf-8") as f:
                old = json.load(f)
        except FileNotFoundError:
            raise ToolError(f"{self.job}: missing; {self.out} does not hold an ensemble to resume") from None
        except (OSError, ValueError) as err:
            raise ToolError(f"{self.job}: unreadable ({err}); cannot resume") from None
        if old.get("format") != JOB_FORMAT:
            raise ToolError(f"{self.job}: not an ensemble job file; cannot resume")
        differs = [key for key, value in fingerprint.items() if old.get(key) != value]
        if differs:
            what = [DIFFERENCES.get(key, f"its {key.replace('_', ' ')} differs") for key in differs]
            if "count" in differs:
                what[differs.index("count")] = (f"it has {old.get('count')} realizations, this one "
                                                f"{fingerprint['count']}")
            raise ToolError(f"--resume: the ensemble in {self.out} is another one: " + "; ".join(what)
                            + ". Resume it with the same model, parameters, wells, times and realizations, "
                            "or choose another --out")

    def load(self, expected: Sequence[int]) -> dict[int, Record]:
        """The realizations already finished (whole rows only), for a resume."""
        done: dict[int, Record] = {}
        wanted = set(expected)
        header = list(REALIZATION_COLUMNS) + self.names
        for line, row in self._rows_of(self.realizations, header):
            try:
                number = int(row[0])
                exit_code = int(row[2]) if row[2] else None
            except ValueError:
                continue  # a row cut short by the interruption
            if number not in wanted or row[1] not in STATUSES or len(row) != len(header):
                continue
            done[number] = Record(number, row[1], exit_code, row[3])
        values: dict[int, dict[int, float]] = {}
        index = {(name, format_value(t)): k for k, (name, t) in enumerate(self.points)}
        for line, row in self._rows_of(self.observations, list(OBSERVATION_COLUMNS)):
            if len(row) != 4:
                continue
            try:
                number, value = int(row[0]), float(row[3])
            except ValueError:
                continue
            k = index.get((row[1], row[2]))
            if number in done and k is not None:
                values.setdefault(number, {})[k] = value
        for number, rec in list(done.items()):
            if rec.status in ("ok", "unconverged"):
                got = values.get(number, {})
                if len(got) != len(self.points):
                    del done[number]  # its observations did not all reach the file: run it again
                    continue
                rec.simulated = np.array([got[k] for k in range(len(self.points))])
            if rec.status == "ok" and not os.path.exists(self.field_path(number)):
                del done[number]
        return done

    def _rows_of(self, path: str, header: list[str]):
        if not os.path.exists(path):
            raise ToolError(f"{path}: missing; cannot resume")
        with open(path, encoding="utf-8", newline="") as f:
            text = f.read()
        if not text.endswith("\n"):
            text = text[: text.rfind("\n") + 1]  # the last row was cut short
        rows = list(csv.reader(io.StringIO(text)))
        if not rows or rows[0] != header:
            raise ToolError(f"{path}, line 1: not the header of this ensemble; cannot resume")
        return list(enumerate(rows[1:], start=2))

    def restart_appending(self, done: dict[int, Record], values: dict[int, Sequence[float]]) -> None:
        """Rewrite the tables with the loaded rows only, dropping any row cut
        short, so that appending goes on from whole lines."""
        self._write_tables(sorted(done.values(), key=lambda r: r.number), values)

    # -- while the runs end ---------------------------------------------------

    def field_path(self, number: int) -> str:
        return os.path.join(self.fields, f"{number:06d}.npy")

    def append(self, rec: Record, values: Sequence[float]) -> None:
        """Add one finished realization: its field, its observations, then its row."""
        if rec.status == "ok" and rec.field is not None:
            tmp = self.field_path(rec.number) + ".part"
            with open(tmp, "wb") as f:
                np.save(f, np.asarray(rec.field, dtype=np.float64))
            os.replace(tmp, self.field_path(rec.number))
        if rec.simulated is not None:
            with open(self.observations, "a", encoding="utf-8", newline="") as f:
                f.write("".join(self._observation_lines(rec)))
                f.flush()
        with open(self.realizations, "a", encoding="utf-8", newline="") as f:
            f.write(self._realization_line(rec, values))
            f.flush()

    def _realization_line(self, rec: Record, values: Sequence[float]) -> str:
        return _csv_line([str(rec.number), rec.status, "" if rec.exit is None else str(rec.exit),
                          rec.message] + [format_value(v) for v in values])

    def _observation_lines(self, rec: Record) -> list[str]:
        return [_csv_line([str(rec.number), name, format_value(t), format_value(v)])
                for (name, t), v in zip(self.points, rec.simulated)]

    # -- the end ----------------------------------------------------------------

    def _write_tables(self, records: Sequence[Record], values: dict[int, Sequence[float]]) -> None:
        real = [_csv_line(list(REALIZATION_COLUMNS) + self.names)]
        obs = [_csv_line(OBSERVATION_COLUMNS)]
        for rec in records:
            real.append(self._realization_line(rec, values[rec.number]))
            if rec.simulated is not None:
                obs.extend(self._observation_lines(rec))
        _replace(self.observations, "".join(obs))
        _replace(self.realizations, "".join(real))

    def finish(self, records: Sequence[Record], values: dict[int, Sequence[float]]) -> list[dict]:
        """The tables in realization order and the summary; returns the summary rows."""
        ordered = sorted(records, key=lambda r: r.number)
        self._write_tables(ordered, values)
        ok = [r for r in ordered if r.status == "ok"]
        table = np.array([r.simulated for r in ok], dtype=float).reshape(len(ok), len(self.points))
        rows = summarize(self.points, table)
        lines = [_csv_line(SUMMARY_COLUMNS)]
        for row in rows:
            lines.append(_csv_line([row["name"], format_value(row["time"])]
                                   + ["" if row[c] is None else format_value(row[c])
                                      for c in ("mean", "std", "p05", "p50", "p95")]
                                   + [str(row["count"])]))
        _replace(self.summary, "".join(lines))
        return rows

    def field_statistics(self, numbers: Sequence[int]) -> Optional[tuple[np.ndarray, np.ndarray, int]]:
        """Mean and standard deviation of the kept last-level heads, in
        realization order, two passes so that memory stays one field."""
        paths = [self.field_path(k) for k in sorted(numbers)]
        paths = [p for p in paths if os.path.exists(p)]
        if not paths:
            return None
        total = None
        for p in paths:
            h = np.load(p)
            total = h.copy() if total is None else total + h
        mean = total / len(paths)
        if len(paths) < 2:
            return mean, np.full_like(mean, np.nan), len(paths)
        sq = None
        for p in paths:
            d = np.load(p) - mean
            sq = d * d if sq is None else sq + d * d
        return mean, np.sqrt(sq / (len(paths) - 1)), len(paths)


def keep_failed_run(directory: str, res, names: Sequence[str], values: Sequence[float]) -> str:
    """A failed run's files sent back by its worker, in ``directory`` with
    ``parameters.csv`` (name,value) and ``run.txt`` (status, message, host);
    returns the directory."""
    if os.path.isdir(directory):
        for name in os.listdir(directory):
            path = os.path.join(directory, name)
            if os.path.isfile(path):
                os.remove(path)
    os.makedirs(directory, exist_ok=True)
    for name, data in (res.files or {}).items():
        with open(os.path.join(directory, os.path.basename(name)), "wb") as f:
            f.write(data)
    _replace(os.path.join(directory, "parameters.csv"),
             _csv_line(["name", "value"]) + "".join(_csv_line([n, format_value(v)]) for n, v in zip(names, values)))
    _replace(os.path.join(directory, "run.txt"),
             f"status: {res.status}\nexit: {'' if res.exit is None else res.exit}\nmessage: {res.message}\n"
             f"host: {res.host}\n")
    return directory


def summarize(points: Sequence[tuple[str, float]], table: np.ndarray) -> list[dict]:
    """Per observation point: mean, sample standard deviation, the 5, 50 and
    95 percentiles (linear between order statistics) and the count."""
    rows = []
    for k, (name, t) in enumerate(points):
        v = table[:, k] if table.size else np.zeros(0)
        row = {"name": name, "time": t, "count": int(len(v)),
               "mean": None, "std": None, "p05": None, "p50": None, "p95": None}
        if len(v):
            row["mean"] = float(np.mean(v))
            row["std"] = float(np.std(v, ddof=1)) if len(v) > 1 else None
            p05, p50, p95 = np.percentile(v, [5.0, 50.0, 95.0])
            row.update(p05=float(p05), p50=float(p50), p95=float(p95))
        rows.append(row)
    return rows
