"""The path ``python -m aqx2d_tools.vtk`` that scripts run: the command is ``aqx2d_tools.commands.vtk``."""

import sys

from .commands import vtk

if __name__ == "__main__":
    sys.exit(vtk.main())
sys.modules[__name__] = vtk
