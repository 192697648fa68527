"""Many runs of one model on a Dask cluster: the parameters and their
sampling (``parameters``), one realization's edits and observations
(``realization``), the cluster and its tasks (``cluster``), the job tables
(``tables``), the Monte Carlo job (``job``) and calibration with the fit
(``calibration``); the run manager that feeds the cluster (``manager``), the
journal of a job's runs that a resume reads back (``journal``), the
ensemble smoother (``smoother``) and global sensitivity (``sensitivity``).
Dask is imported only when a cluster is opened."""
