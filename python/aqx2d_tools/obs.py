"""The path ``python -m aqx2d_tools.obs`` that scripts run: the command is ``aqx2d_tools.commands.obs``."""

import sys

from .commands import obs

if __name__ == "__main__":
    sys.exit(obs.main())
sys.modules[__name__] = obs
