"""The Monte Carlo job (aqx2d-ensemble): runs of a model on a Dask cluster.

Draws N realizations of the parameters by Latin hypercube (or reads them),
runs each on the cluster, observes the wells at the given times, and writes
the realizations with their status, the observed values, their summary, a
fan chart per well and maps of the mean and the standard deviation of the
head at the last level (PNG and VTU). A run that fails is recorded and the
ensemble goes on; an interrupted ensemble keeps what finished, and
``--resume`` runs only the realizations still missing.
"""

from __future__ import annotations

import csv
import hashlib
import json
import os
import sys
from dataclasses import dataclass, field
from typing import Any, Callable, Optional, Sequence

import numpy as np
from tqdm import tqdm

from ..errors import ToolError, printable
from ..model.model import Model
from ..plots.ensemble_figures import ensemble_figures
from ..runs import observations as ob
from .cluster import (FAILED, LOST, OK, TIMEOUT, UNCONVERGED, ClusterSettings, JobFailed, RunSetup, SchedulerLost,
                      Stopped, check_workers, open_client)
from .manager import ManagerSettings, RunManager, StoppedGracefully, clear_stop
from .parameters import format_value, latin_hypercube, read_parameters, read_realizations
from .realization import Observer, ParameterEditor, input_files
from .tables import EnsembleFiles, Record, keep_failed_run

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
    retry_failed: bool = False  # with resume: run the failed realizations again too
    cluster: ClusterSettings = field(default_factory=ClusterSettings)
    exe: Optional[str] = None
    run_timeout: Optional[float] = None
    keep_failed: bool = False
    figures: bool = True
    progress: Optional[bool] = None  # None: when stderr is a terminal
    manager: ManagerSettings = field(default_factory=ManagerSettings)
    units: Any = None  # plots.figures.Units of the figures, None when the model's units are not known


@dataclass
class EnsembleJob:
    """An ensemble ready to run: the realizations, the observation points and
    the shared part of every task."""

    params: list
    numbers: list
    values: np.ndarray  # (R, P) as applied
    points: list  # (name, time) observed in every run
    setup: RunSetup
    model: Any = None  # the base model, for the maps
    measured: Any = None  # DataFrame name,time,value(,weight) or None
    fingerprint: dict = field(default_factory=dict)
    manager: ManagerSettings = field(default_factory=ManagerSettings)


@dataclass
class EnsembleResult:
    """What an ensemble left in its output directory."""

    out: str
    records: list
    summary: list
    counts: dict
    figures: list = field(default_factory=list)
    stopped: bool = False  # by the stop file: the tables hold the runs that finished
    total: int = 0


def run_job(job: EnsembleJob, files: EnsembleFiles, client: Any, threads: int,
            done: Optional[dict] = None, progress: Optional[bool] = None) -> list:
    """Run every realization not in ``done`` and append each as it ends.

    Returns all records. KeyboardInterrupt and Stopped pass through, after
    the runs still on the cluster are cancelled; what finished stays written.
    """
    done = dict(done or {})
    values = {k: v for k, v in zip(job.numbers, job.values.tolist())}
    todo = [k for k in job.numbers if k not in done]
    bar = _progress_bar(len(job.numbers), len(done), progress)
    failed = sum(1 for r in done.values() if r.status != OK)
    manager = RunManager(client, job.setup, threads, job.manager, tag=PROG, note=lambda text: _note(bar, text),
                         on_progress=lambda p: _show(bar, failed, p.running, p))
    try:
        _show(bar, failed, min(threads, len(todo)))
        for res in manager.run([(k, values[k]) for k in todo]):
            rec = Record(res.label, res.status, res.exit, res.message,
                         simulated=res.values if res.status in (OK, UNCONVERGED) else None, field=res.field)
            kept = res.kept
            if res.files is not None:
                kept = keep_failed_run(os.path.join(files.out, "failed", str(rec.number)), res,
                                       [p.name for p in job.params], values[rec.number])
            files.append(rec, values[rec.number])
            rec.field = None
            done[rec.number] = rec
            if rec.status != OK:
                failed += 1
                where = f" (kept in {kept})" if kept else ""
                _note(bar, f"realization {rec.number}: {rec.status}: {rec.message}{where}")
            if bar is not None:
                bar.update(1)
    finally:
        if bar is not None:
            bar.close()
    if manager.stopped:
        raise StoppedGracefully(len(manager.not_run))
    return [done[k] for k in job.numbers]


def _progress_bar(total: int, initial: int, progress: Optional[bool]):
    shown = sys.stderr.isatty() if progress is None else progress
    if not shown:
        return None

    return tqdm(total=total, initial=initial, desc=PROG, unit="run", file=sys.stderr, dynamic_ncols=True)


def _show(bar, failed: int, running: int, p: Any = None) -> None:
    if bar is not None:
        more = ""
        if p is not None and p.median == p.median:
            more = f", median {p.median:.3g} s, time left {p.time_left:.0f} s"
        bar.set_postfix_str(f"failed {failed}, running {running}{more}", refresh=True)


def _note(bar, text: str) -> None:
    text = printable(text)  # a run's message may quote a file's text
    if bar is not None:
        bar.write(f"{PROG}: {text}", file=sys.stderr)
    else:
        print(f"{PROG}: {text}", file=sys.stderr)


def status_counts(records: Sequence[Record]) -> dict:
    counts = {s: 0 for s in (OK, UNCONVERGED, FAILED, TIMEOUT, LOST)}
    for r in records:
        counts[r.status] = counts.get(r.status, 0) + 1
    return counts


def digest(*parts: bytes) -> str:
    """A short digest of the parts, each length-prefixed (so that the parts'
    boundaries count)."""
    h = hashlib.sha256()
    for p in parts:
        h.update(len(p).to_bytes(8, "little"))
        h.update(p)
    return h.hexdigest()[:32]


def model_digest(model_files: dict) -> str:
    """The digest of a model's input files, in the order of their units."""
    return digest(*(model_files[u] for u in sorted(model_files)))


def fingerprint(model_files: dict, params_text: bytes, points: Sequence, numbers: Sequence[int],
                values: np.ndarray) -> dict:
    """What makes an ensemble this ensemble, as short digests for job.json."""
    model = model_digest(model_files)
    pts = json.dumps([[n, format_value(t)] for n, t in points]).encode()
    real = json.dumps([[k] + [format_value(v) for v in row] for k, row in zip(numbers, values.tolist())]).encode()
    return {"model": model, "parameters": digest(params_text), "observation_points": digest(pts),
            "realizations": digest(real), "count": len(numbers)}


def observation_points(wells, measured, times) -> Any:
    """The (name, time) requests of an ensemble: every well at --times, else
    every measured (name, time) once."""
    req = ob.requests(wells, None if times is not None else measured, times)
    req = req[["name", "time"]].drop_duplicates(ignore_index=True)
    return req


def base_model(model, requests) -> Any:
    """The model every realization starts from: output times that hold the
    levels around each observation time, nodal heads only."""
    if model.params.iprt1 == 3:
        raise ToolError(f"{model.source}: IPRT1 = 3 ends every run after the input echo; there would be "
                        "no results to observe")
    base = ob.prepare(model, ob.head_times(requests))
    base.params.iprt = 1  # the observations and the maps need the nodal heads only
    return base


def read_inputs(directory: str, parameters: str, wells: str) -> tuple:
    """The model, its parameters with their editor resolved against it, and
    the wells: what every job of the engine reads first."""
    model = Model.read(directory)
    params = read_parameters(parameters)
    editor = ParameterEditor.for_model(model, params)
    return model, params, editor, ob.read_wells(wells)


def measured_requests(model: Any, wells: Any, measured: str) -> Any:
    """The requests name,time,measured,weight of a fit to measured values
    (at least one), their wells located in the mesh."""
    values = ob.read_measured(measured)
    if not len(values):
        raise ToolError(f"measured values file {measured}: no measured value")
    req = ob.requests(wells, values)
    ob.locate(model.mesh, wells[wells["name"].isin(set(req["name"]))])
    return req


def run_setup(base: Any, params: Sequence, editor: ParameterEditor, wells: Any, points: Any, s: Any,
              field: bool) -> RunSetup:
    """What every run of a job shares: the base model's files, the editor
    resolved against the model the runs start from, the observer of the
    points (name, time), and the settings' simulator, timeout and keep-failed."""
    return RunSetup(files=input_files(base), editor=ParameterEditor(base, params, editor.targets),
                    observer=Observer(wells, points, field=field), exe=s.exe, timeout=s.run_timeout,
                    keep_failed=s.keep_failed, send_back=True)


def fit_setup(s: Any) -> tuple:
    """What a fit to measured values (calibration, the smoother) reads and
    sets up before any run: the model, the parameters, their editor, the
    wells, the requests name,time,measured,weight and the run setup."""
    model, params, editor, wells = read_inputs(s.directory, s.parameters, s.wells)
    req = measured_requests(model, wells, s.measured)
    base = base_model(model, req)
    setup = run_setup(base, params, editor, wells, req[["name", "time"]].copy(), s, field=False)
    return model, params, editor, wells, req, setup


def on_cluster(client: Any, cluster: ClusterSettings, go: Callable[[Any], Any]) -> Any:
    """go(client) on the client given, else on a client of the cluster settings."""
    if client is not None:
        return go(client)
    with open_client(cluster) as c:
        return go(c)


def write_csv(path: str, header: Sequence[str], rows: Sequence[Sequence[Any]]) -> None:
    """A table written whole, replacing the file at once."""
    tmp = path + ".part"
    with open(tmp, "w", encoding="utf-8", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(header)
        w.writerows(rows)
    os.replace(tmp, path)


def write_job_file(path: str, fingerprint: dict) -> None:
    """job.json: the fingerprint that a resume checks, replacing the file at once."""
    with open(path + ".part", "w", encoding="utf-8") as f:
        f.write(json.dumps(fingerprint, indent=1, sort_keys=True) + "\n")
    os.replace(path + ".part", path)


def prepare_job(s: EnsembleSettings) -> EnsembleJob:
    """Read and check everything the ensemble needs before any run."""
    model, params, editor, wells = read_inputs(s.directory, s.parameters, s.wells)
    measured = ob.read_measured(s.measured) if s.measured else None
    req = observation_points(wells, measured, s.times)
    ob.locate(model.mesh, wells[wells["name"].isin(set(req["name"]))])  # a well outside the mesh stops here
    base = base_model(model, req)
    if s.realizations is not None:
        numbers, values = read_realizations(s.realizations, params)
    else:
        values = latin_hypercube(params, s.n, s.seed)
        numbers = list(range(1, s.n + 1))
    setup = run_setup(base, params, editor, wells, req, s, field=True)
    with open(s.parameters, "rb") as f:
        params_text = f.read()
    points = setup.observer.points
    return EnsembleJob(params=params, numbers=numbers, values=values, points=points, setup=setup, model=base,
                       measured=measured, manager=s.manager,
                       fingerprint=fingerprint(input_files(model), params_text, points, numbers, values))


def run_ensemble(s: EnsembleSettings, client: Any = None) -> EnsembleResult:
    """Run (or complete, with resume) the ensemble of the settings; with a
    client the runs go to its cluster, otherwise to the cluster of the settings."""
    job = prepare_job(s)
    files = EnsembleFiles(s.out, [p.name for p in job.params], job.points)
    values = {k: v for k, v in zip(job.numbers, job.values.tolist())}
    if os.path.exists(s.out) and not os.path.isdir(s.out):
        raise ToolError(f"--out {s.out}: exists and is not a directory")
    resuming = files.holds_job()
    if resuming:
        if not s.resume:
            raise ToolError(f"--out {s.out} already holds an ensemble; give --resume to complete it, "
                            "or choose another --out")
        files.check_job(job.fingerprint)
        done = files.load(job.numbers)
        # A lost run says nothing of the model: it runs again, and so, when
        # asked, does one the model failed.
        again = {LOST, FAILED} if s.retry_failed else {LOST}
        rerun = sorted(k for k, r in done.items() if r.status in again)
        done = {k: r for k, r in done.items() if r.status not in again}
        print(f"{PROG}: resuming: {len(done)} of {len(job.numbers)} realizations already finished"
              + (f"; running {len(rerun)} {' or '.join(sorted(again))} ones again" if rerun else ""),
              file=sys.stderr)
    else:
        done = {}

    def run(c) -> list:
        threads = check_workers(c, job.setup.exe)  # the cluster is there before OUT is touched
        clear_stop(job.manager)
        if resuming:
            files.restart_appending(done, values)
        else:
            os.makedirs(s.out, exist_ok=True)
            files.start(job.fingerprint)
        if len(done) == len(job.numbers):
            return [done[k] for k in job.numbers]
        return _run_on(job, files, c, threads, done, s.progress)

    stopped = False
    try:
        records = on_cluster(client, s.cluster, run)
    except StoppedGracefully:
        stopped = True
        records = sorted(files.load(job.numbers).values(), key=lambda r: r.number)
    summary = files.finish(records, values)
    figures = []
    if s.figures:

        figures = ensemble_figures(files, job, records, summary, units=s.units)
    return EnsembleResult(out=s.out, records=records, summary=summary, counts=status_counts(records),
                          figures=figures, stopped=stopped, total=len(job.numbers))


def _run_on(job: EnsembleJob, files: EnsembleFiles, client: Any, threads: int, done: dict, progress) -> list:
    try:
        return run_job(job, files, client, threads, done, progress)
    except (KeyboardInterrupt, Stopped):
        finished = len(_finished_now(files, job))
        print(f"{PROG}: {finished} of {len(job.numbers)} realizations finished and are kept in {files.out}; "
              "run again with --resume to complete the ensemble", file=sys.stderr)
        raise
    except SchedulerLost as err:
        finished = len(_finished_now(files, job))
        raise JobFailed(f"the scheduler at {err.address} went away after {finished} of {len(job.numbers)} "
                        "realizations; run again with --resume") from None


def _finished_now(files: EnsembleFiles, job: EnsembleJob) -> dict:
    try:
        return files.load(job.numbers)
    except ToolError:
        return {}
