"""``python -m aqx2d_tools.ensemble`` runs the aqx2d-ensemble command (aqx2d_tools.commands.ensemble)."""

import sys

from ..commands.ensemble import main

if __name__ == "__main__":
    sys.exit(main())
