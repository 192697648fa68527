"""The path ``aqx2d_tools.figures`` that scripts import: the module is ``aqx2d_tools.plots.figures``."""

import sys

from .plots import figures

sys.modules[__name__] = figures
