"""The path ``aqx2d_tools.vtu_series`` that scripts import: the module is ``aqx2d_tools.runs.vtu_series``."""

import sys

from .runs import vtu_series

sys.modules[__name__] = vtu_series
