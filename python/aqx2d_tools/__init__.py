"""Modeller's toolkit for the aqx2d groundwater simulator.

A library for scripts: ``Model`` reads, edits and writes whole model
directories, ``run`` runs the simulator and returns its results, and
``aqx2d_tools.observations`` turns results into values at observation wells.
Below it, one subpackage per concern: ``formats`` (every file's reader and
writer), ``model`` (the model as data, its edits and check, the step
schedule, a model from a gmsh mesh), ``runs`` (running the simulator, its
results, observations, the VTU series), ``plots`` (figures), ``ensemble``
(many runs on a Dask cluster: sampling, realizations, the job tables,
calibration, the run manager, the smoother and sensitivity), ``analysis``
(the numerics of the smoother and of sensitivity, over arrays and callables)
and ``units`` (the simulator's units).

The commands sit on top of it, in ``commands``:

    aqx2d-mesh       a gmsh mesh into a complete, runnable model directory
    aqx2d-vtk        the result files of a run into a VTU time series for ParaView
    aqx2d-plot       head maps, the per-step logs and hydrographs
    aqx2d-obs        simulated values at observation wells, beside measured ones
    aqx2d-ensemble   Monte Carlo runs of a model on a Dask cluster
    aqx2d-calibrate  weighted least-squares calibration on a Dask cluster
    aqx2d-ies        the iterative ensemble smoother of the parameters on a Dask cluster
    aqx2d-sensitivity  Morris effects or Sobol indices of the observations on a Dask cluster
"""

__version__ = "0.1.0"

from .errors import ToolError  # noqa: E402
from .model import Model  # noqa: E402
from .runs.runner import RunError, RunResult, load_results, run  # noqa: E402

__all__ = ["Model", "RunError", "RunResult", "ToolError", "load_results", "run"]
