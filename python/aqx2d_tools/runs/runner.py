"""Running the simulator from Python, and the results of a run.

``run(model_or_dir)`` runs the simulator on a ``Model`` (written to a work
directory first) or on a model directory, and returns a ``RunResult`` that
reads the result files only when asked: the time levels of the detailed
output as numpy arrays, the per-step logs as pandas DataFrames. The time of
each level and step is the exact double of the time loop's step control,
computed from the run parameters (the files print it with five digits).
"""

from __future__ import annotations

import os
import shutil
import subprocess
import tempfile
from dataclasses import dataclass
from functools import cached_property
from typing import TYPE_CHECKING, List, Optional, Union

import numpy as np

from ..errors import ToolError
from ..formats.extension import budget_log_name, read_budget_log
from ..formats.file_list import FileSet, read_file_list
from ..formats.results import (read_balance_log, read_element_heads, read_element_velocities, read_flux_log,
                               read_flux_table, read_nodal_heads, read_nodal_velocities, read_step_log)
from ..formats.freeformat import FreeFormatReader
from ..model.data import MAX_DIRICHLET, MAX_NEUMANN, MAX_NODES, MAX_PATTERN, MAX_TRIANGLES
from ..model.model import Model, large_capacity_needed
from ..model.steps import StepSchedule, written_steps
from ..units import BALANCE_LOG, DIRICHLET_NODES, ELEMENT_HEADS, ELEMENT_VELOCITIES, FLUX_LOG, LISTING, MESH, \
    NEUMANN_NODES, NODAL_HEADS, NODAL_VELOCITIES, STEP_LOG

if TYPE_CHECKING:
    import pandas

EXIT_NOT_CONVERGED = 3


class RunError(ToolError):
    """A run that did not end as planned: the simulator's status (None after a
    timeout or a signal) and what it wrote on stderr."""

    def __init__(self, message: str, status: Optional[int] = None, stderr: str = "",
                 directory: Optional[str] = None):
        super().__init__(message)
        self.status = status
        self.stderr = stderr
        self.directory = directory


def find_executable(exe: Optional[str] = None) -> str:
    """The simulator: ``exe``, else the environment variable AQX2D, else aqx2d on PATH."""
    chosen = exe or os.environ.get("AQX2D") or shutil.which("aqx2d")
    if not chosen:
        raise ToolError("no simulator: give its path, set AQX2D, or put aqx2d on PATH")
    if os.sep not in chosen and not os.path.exists(chosen):
        found = shutil.which(chosen)
        chosen = found or chosen
    if not (os.path.isfile(chosen) and os.access(chosen, os.X_OK)):
        raise ToolError(f"simulator {chosen}: not an executable file")
    return os.path.abspath(chosen)


@dataclass
class TimeLevel:
    """One time level of the detailed output; arrays the run did not write
    (IPRT too low) are None."""

    step: int  # NSTEP: 0 for the initial state, -1 for a steady-state solve
    time: float
    heads: np.ndarray  # (N,)
    nodal_velocity: Optional[np.ndarray]  # (N, 2)
    element_heads: Optional[np.ndarray]  # (NT,)
    element_velocity: Optional[np.ndarray]  # (NT, 2)


class RunResult:
    """The outcome of one run in ``directory``: the status, the simulator's
    message, and the results, each read on first use."""

    def __init__(self, directory: str, status: Optional[int] = None, stderr: str = "",
                 model: Optional[Model] = None, own_step_log: bool = False):
        self.directory = directory
        self.status = status
        self.message = stderr.strip()
        self._own_step_log = own_step_log  # run without FORT4: an unnamed step log is fort.4 here
        if model is not None:
            self.__dict__["model"] = model

    def __repr__(self) -> str:
        return f"RunResult({self.directory!r}, status={self.status}, converged={self.converged})"

    @property
    def converged(self) -> Optional[bool]:
        """False when some solves reached the iteration limit (status 3); None when unknown."""
        if self.status is None:
            return None
        return self.status == 0

    @cached_property
    def model(self) -> Model:
        """The model that was run, as its directory holds it."""
        return Model.read(self.directory)

    @cached_property
    def files(self) -> FileSet:
        """The file names of the run's directory (units to paths)."""
        fs = read_file_list(self.directory)
        if self._own_step_log and fs.flag != 0:
            fs.names[STEP_LOG] = "fort.4"
        return fs

    @cached_property
    def schedule(self) -> StepSchedule:
        """Every step of the run (number, size, exact time)."""
        return self.model.schedule()

    @cached_property
    def written(self) -> List[int]:
        """The step of each block of the detailed output, in file order."""
        return written_steps(self.schedule, self.model.params.output_times)

    # -- detailed output ------------------------------------------------------

    def _blocks(self, unit: int, reader, count: int):
        path = self.files.path(unit)
        if not os.path.exists(path) or os.path.getsize(path) == 0:
            return None
        return reader(path, count)

    @cached_property
    def _heads_blocks(self):
        return self._blocks(NODAL_HEADS, read_nodal_heads, self.model.n)

    @cached_property
    def _block_steps(self) -> List[int]:
        """The step of each block, checked against the headers of the heads file."""
        blocks = self._heads_blocks or []
        expected = self.written
        if blocks and len(blocks) != len(expected):
            raise ToolError(
                f"{self.files.path(NODAL_HEADS)}: {len(blocks)} time levels, the run parameters give {len(expected)}; "
                "the results do not come from this model (run it again)")
        for block, step in zip(blocks, expected):
            time = self.schedule.time_of_step(step)
            same_step = block.nstep is None or block.nstep == step
            same_time = np.isnan(block.time) or abs(block.time - time) <= 1e-4 * abs(time)
            if not (same_step and same_time):
                raise ToolError(
                    f"{self.files.path(NODAL_HEADS)}, line {block.line}: NSTEP {block.nstep} TIME {block.time:.4E}, "
                    f"the run parameters give NSTEP {step} TIME {time:.4E}; the results do not come from this "
                    "model (run it again)")
        return expected[:len(blocks)]

    def _distinct(self) -> List[int]:
        """Positions of the blocks that are not a repeat of the block before (the final copy)."""
        steps = self._block_steps
        return [k for k in range(len(steps)) if k == 0 or steps[k] != steps[k - 1]]

    def _stack(self, blocks, pick) -> Optional[np.ndarray]:
        if blocks is None:
            return None
        keep = self._distinct()
        if len(blocks) != len(self._block_steps):
            raise ToolError(f"{self.directory}: the result files hold different numbers of time levels")
        return np.array([pick(blocks[k].data) for k in keep])

    @property
    def steps(self) -> np.ndarray:
        """NSTEP of each time level written (0 first, the last step last)."""
        return np.array([self._block_steps[k] for k in self._distinct()], dtype=np.int64)

    @property
    def times(self) -> np.ndarray:
        """The exact time of each time level written."""
        return np.array([self.schedule.time_of_step(int(s)) for s in self.steps])

    @cached_property
    def heads(self) -> np.ndarray:
        """(levels, N) nodal heads."""
        h = self._stack(self._heads_blocks, lambda d: d[:, 2])
        return h if h is not None else np.zeros((0, self.model.n))

    @cached_property
    def nodal_velocities(self) -> Optional[np.ndarray]:
        """(levels, N, 2) nodal velocities, or None (IPRT below 3)."""
        return self._stack(self._blocks(NODAL_VELOCITIES, read_nodal_velocities, self.model.n), lambda d: d)

    @cached_property
    def element_heads(self) -> Optional[np.ndarray]:
        """(levels, NT) element heads, or None (IPRT below 2)."""
        return self._stack(self._blocks(ELEMENT_HEADS, read_element_heads, self.model.nt), lambda d: d[:, 0])

    @cached_property
    def element_velocities(self) -> Optional[np.ndarray]:
        """(levels, NT, 2) element velocities, or None (IPRT below 4)."""
        return self._stack(self._blocks(ELEMENT_VELOCITIES, read_element_velocities, self.model.nt), lambda d: d)

    @property
    def levels(self) -> List[TimeLevel]:
        """The time levels written, each with all its arrays."""
        nv, eh, ev = self.nodal_velocities, self.element_heads, self.element_velocities
        return [TimeLevel(step=int(s), time=float(t), heads=self.heads[k],
                          nodal_velocity=None if nv is None else nv[k],
                          element_heads=None if eh is None else eh[k],
                          element_velocity=None if ev is None else ev[k])
                for k, (s, t) in enumerate(zip(self.steps, self.times))]

    # -- per-step logs --------------------------------------------------------

    def _log(self, unit: int, reader):
        # pandas waits until a table is asked for, so that importing the package stays quick
        import pandas as pd

        path = self.files.path(unit)
        if not os.path.exists(path):
            raise ToolError(f"{path}: no {self.files.role(unit)}; has the model run in {self.directory}?")
        return pd.DataFrame(reader(path))

    @cached_property
    def balance(self) -> "pandas.DataFrame":
        """The balance log (unit 21) as printed: nstep, deltat, time, iterations, abs_error, rel_error."""
        df = self._log(BALANCE_LOG, read_balance_log)
        df["nstep"] = df["nstep"].astype("Int64")
        df["iterations"] = df["iterations"].astype("Int64")
        return df

    @cached_property
    def step_log(self) -> "pandas.DataFrame":
        """The step log (unit 4) as printed: nstep, deltat, time."""
        df = self._log(STEP_LOG, read_step_log)
        df["nstep"] = df["nstep"].astype("Int64")
        return df

    @cached_property
    def fluxes(self) -> "pandas.DataFrame":
        """One row per step: nstep, deltat and time (exact), the net Dirichlet
        and Neumann fluxes of the flux log (unit 36), and the four sums of the
        listing's flux table (dirichlet_inflow, dirichlet_outflow,
        neumann_inflow, neumann_outflow; positive into the domain)."""
        # pandas waits until a table is asked for, so that importing the package stays quick
        import pandas as pd

        log = read_flux_log(self._path(FLUX_LOG))
        table = read_flux_table(self._path(LISTING))
        s = self.schedule
        if len(log["time"]) != len(s) or len(table["dirichlet_inflow"]) != len(s):
            raise ToolError(
                f"{self.directory}: the flux log holds {len(log['time'])} steps and the listing "
                f"{len(table['dirichlet_inflow'])} flux tables, the run parameters give {len(s)} steps; "
                "the run did not end as planned or does not come from this model")
        df = pd.DataFrame({"nstep": s.nstep, "deltat": s.deltat, "time": s.time,
                           "dirichlet_flux": log["dirichlet_flux"], "neumann_flux": log["neumann_flux"]})
        for name, values in table.items():
            df[name] = values
        return df

    @cached_property
    def extension_budget(self) -> "pandas.DataFrame":
        """The extension budget log (the keyword ``budget`` of aqx2d.ext), one
        row per step: nstep, time (exact), then the log's columns as it names
        them: the rates at the end of the step RECH_IN ... DRN_OUT, G<g>_IN,
        G<g>_OUT, and the volumes since the start V_RECH_IN ... (outflows
        negative)."""
        # pandas waits until a table is asked for, so that importing the package stays quick
        import pandas as pd

        path = budget_log_name(self.directory)
        if path is None:
            raise ToolError(f"{self.directory}: the run writes no extension budget log (aqx2d.ext has no "
                            "keyword budget)")
        if not os.path.exists(path):
            raise ToolError(f"{path}: no extension budget log; has the model run in {self.directory}?")
        log = read_budget_log(path)
        s = self.schedule
        if len(log["NSTEP"]) != len(s):
            raise ToolError(f"{path}: {len(log['NSTEP'])} steps, the run parameters give {len(s)}; the run did "
                            "not end as planned or does not come from this model")
        df = pd.DataFrame({"nstep": s.nstep, "time": s.time})
        for name, values in log.items():
            if name not in ("TIME", "NSTEP"):
                df[name] = values
        return df

    def _path(self, unit: int) -> str:
        path = self.files.path(unit)
        if not os.path.exists(path):
            raise ToolError(f"{path}: no {self.files.role(unit)}; has the model run in {self.directory}?")
        return path


def load_results(directory: Union[str, os.PathLike], model: Optional[Model] = None) -> RunResult:
    """The results already in a model directory, without running anything."""
    return RunResult(os.fspath(directory), None, "", model)


def run(model_or_dir: Union[Model, str, os.PathLike], exe: Optional[str] = None,
        workdir: Optional[Union[str, os.PathLike]] = None, timeout: Optional[float] = None) -> RunResult:
    """Run the simulator and return its result.

    A ``Model`` is written to ``workdir`` (a new temporary directory when not
    given) and run there; a model directory runs where it is, or in a copy in
    ``workdir``. The executable is ``exe``, else $AQX2D, else aqx2d on PATH.
    A model beyond the ordinary capacity limits (``Model.needs_large_capacity``)
    runs with ``--capacity large`` (a written Model's aqx2d.ext says
    ``capacity large`` too; the option serves model directories without it). Status 0 gives a converged result, status 3 (not every solve converged) a
    result with ``converged`` False; any other end raises RunError, and so
    does a run still going after ``timeout`` seconds (it is killed). The run
    does not see FORT4, so a file list that names no step log has it in
    fort.4 of the run's directory, and parallel runs never share one.
    """
    program = find_executable(exe)
    model: Optional[Model] = None
    if isinstance(model_or_dir, Model):
        model = model_or_dir.copy()
        directory = os.fspath(workdir) if workdir is not None else tempfile.mkdtemp(prefix="aqx2d-run-")
        model.write(directory)
    else:
        source = os.fspath(model_or_dir)
        if workdir is not None and os.path.abspath(os.fspath(workdir)) != os.path.abspath(source):
            model = Model.read(source)
            directory = os.fspath(workdir)
            model.write(directory)
        else:
            directory = source
            if not os.path.isdir(directory):
                raise ToolError(f"{directory}: no such model directory")
    env = {k: v for k, v in os.environ.items() if k != "FORT4"}
    large = model.needs_large_capacity() if model is not None else _needs_large_capacity(directory)
    options = ["--capacity", "large"] if large else []
    try:
        proc = subprocess.run([program, *options], cwd=directory, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout, env=env)
    except subprocess.TimeoutExpired as err:
        stderr = (err.stderr or b"").decode("utf-8", "replace")
        raise RunError(f"{directory}: the run did not end within {timeout} s and was stopped", None, stderr,
                       directory) from None
    stderr = proc.stderr.decode("utf-8", "replace")
    status = proc.returncode
    if status in (0, EXIT_NOT_CONVERGED):
        return RunResult(directory, status, stderr, model, own_step_log=True)
    said = _last_message(stderr)
    if status < 0:
        raise RunError(f"{directory}: the run was ended by signal {-status}{said}", status, stderr, directory)
    raise RunError(f"{directory}: the simulator stopped with status {status}{said}", status, stderr, directory)


def _needs_large_capacity(directory: str) -> bool:
    """Whether a model directory needs the large capacity, from the counts at
    the heads of its mesh and node-list files; False when they do not read
    (the simulator then says what is wrong)."""
    try:
        fs = read_file_list(directory)
        r = FreeFormatReader(fs.path(MESH), fs.role(MESH))
        _, n1 = r.read("ii", "NZONE, N1", [0, 0])
        n, nt = r.read("ii", "N, NT", [0, 0])
        (np_,) = FreeFormatReader(fs.path(DIRICHLET_NODES), fs.role(DIRICHLET_NODES)).read("i", "NP", [0])
        (nq,) = FreeFormatReader(fs.path(NEUMANN_NODES), fs.role(NEUMANN_NODES)).read("i", "NQ", [0])
    except (ToolError, KeyError):
        return False
    return large_capacity_needed({"N": (n, MAX_NODES), "NT": (nt, MAX_TRIANGLES), "N x N1": (n * n1, MAX_PATTERN),
                                  "NP": (np_, MAX_DIRICHLET), "NQ": (nq, MAX_NEUMANN)})


def _last_message(stderr: str) -> str:
    """The simulator's message: its last line on stderr that is not a progress line."""
    lines = [ln.strip() for ln in stderr.replace("\r", "\n").splitlines() if ln.strip()]
    lines = [ln for ln in lines if not ln.startswith("aqx2d: step ")]
    return f": {lines[-1]}" if lines else ""
