"""The path ``python -m aqx2d_tools.calibrate`` that scripts run: the command is ``aqx2d_tools.commands.calibrate``."""

import sys

from .commands import calibrate

if __name__ == "__main__":
    sys.exit(calibrate.main())
sys.modules[__name__] = calibrate
