"""Modeller's toolkit for the aqx2d groundwater simulator.

A library for scripts: ``Model`` reads, edits and writes whole model
directories, ``run`` runs the simulator and returns its results, and
``aqx2d_tools.observations`` turns results into values at observation wells.
The commands sit on top of it: ``aqx2d-mesh`` turns a gmsh mesh into a
runnable model directory, ``aqx2d-vtk`` turns the result files of a run into
a VTU time series for ParaView, ``aqx2d-plot`` draws head maps, the per-step
logs and hydrographs, and ``aqx2d-obs`` extracts observations.
"""

__version__ = "0.1.0"

from .errors import ToolError  # noqa: E402
from .model import Model  # noqa: E402
from .runner import RunError, RunResult, load_results, run  # noqa: E402

__all__ = ["Model", "RunError", "RunResult", "ToolError", "load_results", "run"]
