"""The commands: each parses its options into settings and makes one library
call. ``python -m aqx2d_tools.commands.NAME`` runs one.

    mesh       aqx2d-mesh       a gmsh mesh into a runnable model directory
    vtk        aqx2d-vtk        a run's results into a VTU time series
    plot       aqx2d-plot       head maps, the per-step logs and hydrographs
    obs        aqx2d-obs        values at observation wells
    ensemble   aqx2d-ensemble   Monte Carlo runs on a Dask cluster
    calibrate  aqx2d-calibrate  least-squares calibration on a Dask cluster
    ies        aqx2d-ies        the iterative ensemble smoother on a Dask cluster
    sensitivity aqx2d-sensitivity  Morris effects or Sobol indices on a Dask cluster

The library imports nothing from here.
"""
