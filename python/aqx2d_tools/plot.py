"""The path ``python -m aqx2d_tools.plot`` that scripts run: the command is ``aqx2d_tools.commands.plot``."""

import sys

from .commands import plot

if __name__ == "__main__":
    sys.exit(plot.main())
sys.modules[__name__] = plot
