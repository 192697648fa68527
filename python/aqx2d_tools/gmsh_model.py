"""The path ``aqx2d_tools.gmsh_model`` that scripts import: the module is ``aqx2d_tools.model.gmsh``."""

import sys

from .model import gmsh

sys.modules[__name__] = gmsh
