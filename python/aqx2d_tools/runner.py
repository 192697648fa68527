"""The path ``aqx2d_tools.runner`` that scripts import: the module is ``aqx2d_tools.runs.runner``."""

import sys

from .runs import runner

sys.modules[__name__] = runner
