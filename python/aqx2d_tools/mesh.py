"""The path ``python -m aqx2d_tools.mesh`` that scripts run: the command is ``aqx2d_tools.commands.mesh``."""

import sys

from .commands import mesh

if __name__ == "__main__":
    sys.exit(mesh.main())
sys.modules[__name__] = mesh
