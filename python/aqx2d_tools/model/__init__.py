"""Models as data: the parts of a model (``data``), the whole ``Model`` with
its edits and its check (``model``), the step schedule (``steps``) and a new
model from a gmsh mesh (``gmsh``).

``aqx2d_tools.model`` keeps the names scripts import from it.
"""

from .data import BoundarySeries, FileList, Group, Mesh, RunParameters
from .model import Model, row_lengths

__all__ = ["BoundarySeries", "FileList", "Group", "Mesh", "Model", "RunParameters", "row_lengths"]
