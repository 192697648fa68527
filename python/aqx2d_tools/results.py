"""The path ``aqx2d_tools.results`` that scripts import: the module is ``aqx2d_tools.formats.results``."""

import sys

from .formats import results

sys.modules[__name__] = results
