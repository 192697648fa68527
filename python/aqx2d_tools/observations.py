"""The path ``aqx2d_tools.observations`` that scripts import: the module is ``aqx2d_tools.runs.observations``."""

import sys

from .runs import observations

sys.modules[__name__] = observations
