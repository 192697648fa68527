"""Numerics of ensembles and sensitivity, over arrays and callables only.

Nothing here reads or writes a file or talks to a cluster: the commands hand
these routines the numbers they ran and take back the numbers to run next.

``sobol``         Saltelli sampling and Jansen's first-order and total indices
``morris``        elementary effects on trajectories of a level grid
``smoother``      the iterative ensemble smoother's Levenberg-Marquardt update
``localization``  the Gaspari-Cohn taper and localizers built from distances
"""

from .localization import gaspari_cohn, localizer_from_distances
from .morris import MorrisDesign, MorrisIndices, morris_design, morris_indices, morris_of_function
from .smoother import (EnsembleState, IterationReport, SmootherOptions, choose_subset,
                       continue_smoother, drop_bad, first_lambda, lm_update, objective,
                       perturbed_targets, run_smoother, smoother_iteration, start_state)
from .sobol import (SaltelliDesign, SobolIndices, jansen_indices, saltelli_design,
                    sobol_of_function, weighted_spread)

__all__ = [
    "EnsembleState", "IterationReport", "MorrisDesign", "MorrisIndices", "SaltelliDesign",
    "SmootherOptions", "SobolIndices", "choose_subset", "continue_smoother", "drop_bad",
    "first_lambda", "gaspari_cohn", "jansen_indices",
    "lm_update", "localizer_from_distances", "morris_design", "morris_indices",
    "morris_of_function", "objective", "perturbed_targets", "run_smoother", "saltelli_design",
    "smoother_iteration", "sobol_of_function", "start_state", "weighted_spread",
]
