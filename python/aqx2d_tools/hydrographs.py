"""The path ``aqx2d_tools.hydrographs`` that scripts import: the module is ``aqx2d_tools.plots.hydrographs``."""

import sys

from .plots import hydrographs

sys.modules[__name__] = hydrographs
