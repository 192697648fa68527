"""aqx2d-ensemble: Monte Carlo runs of a model on a Dask cluster.

Draws N realizations of the parameters by Latin hypercube (or reads them),
runs each on the cluster, observes the wells at the given times, and writes
the realizations with their status, the observed values, their summary, a
fan chart per well and maps of the mean and the standard deviation of the
head at the last level (PNG and VTU). A run that fails is recorded and the
ensemble goes on; an interrupted ensemble keeps what finished, and
``--resume`` runs only the realizations still missing.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import sys
from dataclasses import dataclass, field
from typing import Any, Optional, Sequence

import numpy as np

from . import __version__
from .cli import run_command
from .cluster import (FAILED, LOST, OK, TIMEOUT, UNCONVERGED, Batch, ClusterSettings, RunSpec,
                      add_cluster_options, check_workers, cluster_settings, open_client, stop_on_sigterm,
                      Stopped)
from .ensemble_files import EnsembleFiles, Record
from .errors import ToolError
from .parameters import Parameter, format_value, latin_hypercube, read_parameters, read_realizations

PROG = "aqx2d-ensemble"


@dataclass
class EnsembleSettings:
    """What the command was asked to do."""

    directory: str
    parameters: str
    wells: str
    out: str
    n: Optional[int] = None
    seed: Optional[int] = None
    realizations: Optional[str] = None
    times: Optional[list] = None
    measured: Optional[str] = None
    resume: bool = False
    cluster: ClusterSettings = field(default_factory=ClusterSettings)
    exe: Optional[str] = None
    run_timeout: Optional[float] = None
    keep_failed: bool = False
    figures: bool = True
    progress: Optional[bool] = None  # None: when stderr is a terminal


@dataclass
class EnsembleJob:
    """An ensemble ready to run: the realizations, the observation points and
    the shared part of every task."""

    params: list
    numbers: list
    values: np.ndarray  # (R, P) as applied
    points: list  # (name, time) observed in every run
    spec: RunSpec
    model: Any = None  # the base model, for the maps
    measured: Any = None  # DataFrame name,time,value(,weight) or None
    fingerprint: dict = field(default_factory=dict)


@dataclass
class EnsembleResult:
    """What an ensemble left in its output directory."""

    out: str
    records: list
    summary: list
    counts: dict
    figures: list = field(default_factory=list)


def run_job(job: EnsembleJob, files: EnsembleFiles, client: Any, threads: int,
            done: Optional[dict] = None, progress: Optional[bool] = None) -> list:
    """Run every realization not in ``done`` and append each as it ends.

    Returns all records. KeyboardInterrupt and Stopped pass through, after
    the runs still on the cluster are cancelled; what finished stays written.
    """
    done = dict(done or {})
    values = {k: v for k, v in zip(job.numbers, job.values.tolist())}
    todo = [k for k in job.numbers if k not in done]
    batch = Batch(client, job.spec, tag="aqx2d-ensemble")
    bar = _progress_bar(len(job.numbers), len(done), progress)
    failed = sum(1 for r in done.values() if r.status != OK)
    try:
        batch.submit([(k, values[k]) for k in todo])
        _show(bar, failed, batch.running(threads))
        for res in batch.results():
            rec = Record(res.label, res.status, res.exit, res.message,
                         simulated=res.values if res.status in (OK, UNCONVERGED) else None, field=res.field)
            files.append(rec, values[rec.number])
            rec.field = None
            done[rec.number] = rec
            if rec.status != OK:
                failed += 1
                where = f" (kept in {res.kept})" if res.kept else ""
                _note(bar, f"realization {rec.number}: {rec.status}: {rec.message}{where}")
            if bar is not None:
                bar.update(1)
                _show(bar, failed, batch.running(threads))
    except BaseException:
        batch.cancel()
        raise
    finally:
        if bar is not None:
            bar.close()
    return [done[k] for k in job.numbers]


def _progress_bar(total: int, initial: int, progress: Optional[bool]):
    shown = sys.stderr.isatty() if progress is None else progress
    if not shown:
        return None
    from tqdm import tqdm

    return tqdm(total=total, initial=initial, desc=PROG, unit="run", file=sys.stderr, dynamic_ncols=True)


def _show(bar, failed: int, running: int) -> None:
    if bar is not None:
        bar.set_postfix_str(f"failed {failed}, running {running}", refresh=True)


def _note(bar, text: str) -> None:
    if bar is not None:
        bar.write(f"{PROG}: {text}", file=sys.stderr)
    else:
        print(f"{PROG}: {text}", file=sys.stderr)


def status_counts(records: Sequence[Record]) -> dict:
    counts = {s: 0 for s in (OK, UNCONVERGED, FAILED, TIMEOUT, LOST)}
    for r in records:
        counts[r.status] = counts.get(r.status, 0) + 1
    return counts


def fingerprint(model_files: dict, params_text: bytes, points: Sequence, numbers: Sequence[int],
                values: np.ndarray) -> dict:
    """What makes an ensemble this ensemble, as short digests for job.json."""
    def digest(*parts: bytes) -> str:
        h = hashlib.sha256()
        for p in parts:
            h.update(len(p).to_bytes(8, "little"))
            h.update(p)
        return h.hexdigest()[:32]

    model = digest(*(model_files[u] for u in sorted(model_files)))
    pts = json.dumps([[n, format_value(t)] for n, t in points]).encode()
    real = json.dumps([[k] + [format_value(v) for v in row] for k, row in zip(numbers, values.tolist())]).encode()
    return {"model": model, "parameters": digest(params_text), "observation_points": digest(pts),
            "realizations": digest(real), "count": len(numbers)}
