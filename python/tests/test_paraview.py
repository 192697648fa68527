"""The VTU series as ParaView itself reads it: its PVD reader through pvpython,
the time values, every array and its range against the result files, and a
rendering of the last level that is not blank."""

import contextlib
import json
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

from aqx2d_tools.formats.fields import parse_real
from aqx2d_tools.vtu_series import VtkSettings, convert

# Run inside pvpython: read the collection, report each level as JSON, render the last one.
PV_SCRIPT = r'''
import json, sys
from paraview.simple import PVDReader, GetActiveViewOrCreate, Show, ColorBy, ResetCamera, Render, SaveScreenshot
from paraview import servermanager
from vtkmodules.util.numpy_support import vtk_to_numpy

pvd, png, report = sys.argv[1:4]
reader = PVDReader(FileName=pvd)
times = [float(t) for t in reader.TimestepValues]
levels = []
for t in times:
    reader.UpdatePipeline(t)
    grid = servermanager.Fetch(reader)
    level = {"points": grid.GetNumberOfPoints(), "cells": grid.GetNumberOfCells(),
             "cell_types": sorted({grid.GetCellType(i) for i in range(grid.GetNumberOfCells())}),
             "point_data": {}, "cell_data": {}, "field_data": {}, "ranges": {}}
    for kind, data in (("point_data", grid.GetPointData()), ("cell_data", grid.GetCellData()),
                       ("field_data", grid.GetFieldData())):
        for k in range(data.GetNumberOfArrays()):
            array = data.GetAbstractArray(k)
            level[kind][array.GetName()] = vtk_to_numpy(array).tolist()
    for name in ("head", "drawdown"):
        level["ranges"][name] = list(reader.PointData[name].GetRange(0))
    levels.append(level)
with open(report, "w") as f:
    json.dump({"times": times, "levels": levels}, f)

view = GetActiveViewOrCreate("RenderView")
view.ViewTime = times[-1]
view.ViewSize = [400, 300]
view.OrientationAxesVisibility = 0
display = Show(reader, view)
ColorBy(display, ("POINTS", "head"))
display.RescaleTransferFunctionToDataRange(True, False)
ResetCamera(view)
Render(view)
SaveScreenshot(png, view, ImageResolution=[400, 300])
'''

X = [0.0, 1.0, 2.0, 3.0, 4.0, 0.5, 1.5, 2.5, 3.5]
H0 = [10.0] * 9
H1 = [10.0 - x for x in X]


@contextlib.contextmanager
def _pvpython_command():
    """pvpython and the environment it renders in: a display of its own,
    ParaView's renderer needs one."""
    pvpython = shutil.which("pvpython")
    if pvpython is None:
        pytest.skip("ParaView's pvpython is not installed (Debian package paraview)")
    xvfb = shutil.which("Xvfb")
    if xvfb is None:
        if os.environ.get("DISPLAY"):
            yield [pvpython], dict(os.environ)
            return
        pytest.skip("no display and no Xvfb (Debian package xvfb): ParaView cannot render")
    # The server takes the first free display itself and writes its number
    # when it accepts connections: choosing a number from the lock files
    # beforehand races with the other tests' servers.
    ready, written = os.pipe()
    server = subprocess.Popen([xvfb, "-displayfd", str(written), "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
                              pass_fds=(written,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, start_new_session=True)
    os.close(written)
    try:
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(ready, 64)
            if not chunk:  # the server ended without a display
                _, err = server.communicate(timeout=60)
                raise AssertionError(f"Xvfb did not start (status {server.returncode}): {err.decode()[-2000:]}")
            number += chunk
        env = dict(os.environ, DISPLAY=f":{number.decode().strip()}")
        env.pop("XAUTHORITY", None)
        yield [pvpython], env
    finally:
        os.close(ready)
        server.terminate()
        try:
            server.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()
            server.communicate()


def _blocks(path):
    """The values of each block of a result file, field by field."""
    blocks = []
    for line in path.read_text().splitlines():
        if line.rstrip().endswith("TIME"):
            blocks.append([])
        else:
            blocks[-1].extend(parse_real(line[k:k + 15]) for k in range(0, len(line), 15))
    return blocks


def _same(a, b):
    a, b = np.asarray(a, dtype=float), np.asarray(b, dtype=float)
    return a.shape == b.shape and bool(np.all((a == b) | (np.isnan(a) & np.isnan(b))))


def test_paraview_reads_the_series_with_its_times_and_arrays(small_run, tmp_path):
    # clean heads, three blocks like the other result files (the last repeats the second)
    with open(small_run / "heads.out", "w") as f:
        for nstep, time, heads in ((0, 0.0, H0), (3, 2.5, H1), (3, 2.5, H1)):
            f.write(f"{nstep:6d}{time:12.4E}     NSTEP   TIME\n")
            for x, y, h in zip(X, [0.0] * 5 + [1.0] * 4, heads):
                f.write(f"{x:15.6E}{y:15.6E}{h:15.6E}\n")
    result = convert(VtkSettings(directory=str(small_run), output=str(tmp_path / "vtk")))
    script, png, report = tmp_path / "read.py", tmp_path / "last.png", tmp_path / "report.json"
    script.write_text(PV_SCRIPT)
    for _ in range(3):
        with _pvpython_command() as (command, env):
            run = subprocess.run(command + [str(script), result.pvd, str(png), str(report)],
                                 capture_output=True, text=True, timeout=300, env=env)
        # a display number just let go by another test's server can still be answered by it while it ends:
        # then the connection fails before ParaView does anything, and a new server is asked for
        if "bad X server connection" not in run.stderr:
            break
    assert run.returncode == 0 and report.exists(), run.stdout[-2000:] + run.stderr[:2000] + run.stderr[-2000:]
    got = json.loads(report.read_text())

    assert got["times"] == [0.0, 2.5]
    heads = _blocks(small_run / "heads.out")
    nodal_vel = _blocks(small_run / "nodal_vel.out")
    elem_heads = _blocks(small_run / "elem_heads.out")
    elem_vel = _blocks(small_run / "elem_vel.out")
    for k, level in enumerate(got["levels"]):
        assert (level["points"], level["cells"], level["cell_types"]) == (9, 7, [5])  # VTK_TRIANGLE
        p, c = level["point_data"], level["cell_data"]
        h = np.array(heads[k]).reshape(9, 3)[:, 2]
        assert _same(p["head"], h)
        assert _same(p["drawdown"], np.array(H0) - h)
        assert level["ranges"]["head"] == [h.min(), h.max()]
        assert level["ranges"]["drawdown"] == [(np.array(H0) - h).min(), (np.array(H0) - h).max()]
        flux = np.array(p["darcy_flux"])
        assert _same(flux[:, :2], np.array(nodal_vel[k]).reshape(9, 2)) and not flux[:, 2].any()
        assert p["boundary_type"] == [1, 0, 0, 0, 0, 1, 0, 0, 2]
        assert c["zone"] == [1, 1, 1, 2, 2, 2, 2]
        assert c["conductivity_x"] == c["conductivity_y"] == [1, 1, 1, 2, 2, 2, 2]
        assert c["storage"] == [1e-4] * 7 and c["thickness"] == [2.0] * 7
        assert _same(c["element_head"], elem_heads[k])
        ev = np.array(c["element_darcy_flux"])
        assert _same(ev[:, 0], elem_vel[k][:7]) and _same(ev[:, 1], elem_vel[k][7:])
        assert level["field_data"]["TimeValue"] == [got["times"][k]]

    import matplotlib.image as mpimg

    img = mpimg.imread(png)[..., :3]
    background = img[0, 0]
    drawn = np.any(np.abs(img - background) > 0.05, axis=2)
    assert drawn.mean() > 0.05, "the rendering of the last level is blank"
    colours = np.unique((img[drawn] * 255).astype(np.uint8), axis=0)
    assert len(colours) > 20  # a coloured head field, not a flat silhouette


if __name__ == "__main__":
    sys.exit(pytest.main([__file__]))
