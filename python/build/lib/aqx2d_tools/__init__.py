"""Modeller's toolkit for the aqx2d groundwater simulator.

Three commands: ``aqx2d-mesh`` turns a gmsh mesh into a runnable model
directory, ``aqx2d-vtk`` turns the result files of a run into a VTU time
series for ParaView, ``aqx2d-plot`` draws head maps and the per-step logs.
"""

__version__ = "0.1.0"
