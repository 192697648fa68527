"""Figures: head maps and the logs of a run (``figures``), hydrographs
(``hydrographs``) and the figures of an ensemble (``ensemble_figures``).
Matplotlib is imported only when a figure is drawn."""
