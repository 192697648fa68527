"""Running the simulator and what comes out of it: the run and its results
(``runner``), a finished run's directory read whole (``output``), values at
observation wells (``observations``) and the VTU time series (``vtu_series``)."""
