"""aqx2d-calibrate on the extension input: a recharge rate and a river-bed
conductance recovered from heads and a measured river gain that the model
itself made from known values, started away from both."""

import numpy as np

from aqx2d_tools.model import Model
from aqx2d_tools.observations import observe, read_wells

from conftest import aqx2d_binary_or_skip
from ensemble_support import command, read_table
from synthetic import rectangle_model, wells_of

NX, NY = 13, 9
TRUE_RECHARGE, TRUE_CONDUCTANCE = 5e-7, 1e-3  # m/s over the plan area; m2/s at each river node
START_RECHARGE, START_CONDUCTANCE = 1.5e-6, 3e-4
TIME = 1.0  # a steady run: every time takes the steady heads


def _model(recharge, conductance):
    """The rectangle in steady state, one zone, its west edge held, a river
    along its east edge (stage 9.0, bed bottom 0.0) and recharge everywhere."""
    m = rectangle_model(nx=NX, ny=NY, zones=(("sand", 2e-3, 2e-3),), deltat=1e10, dtmax=1e10, tmax=1e10)
    east = [j * NX + NX for j in range(NY)]
    m.add_head_dependent("river", east, conductance, 9.0, bottom=0.0, name="east")
    m.set_recharge(recharge)
    return m


def test_a_recharge_rate_and_a_river_conductance_are_recovered_within_a_thousandth(tmp_path):
    exe = aqx2d_binary_or_skip()
    start = _model(START_RECHARGE, START_CONDUCTANCE)
    start.write(tmp_path / "model")
    wells = wells_of(start)
    with open(tmp_path / "wells.csv", "w", encoding="utf-8") as f:
        f.write("name,x,y\n" + "".join(f"{n},{x!r},{y!r}\n" for n, (x, y) in wells.items()))
    obs, _ = observe(_model(TRUE_RECHARGE, TRUE_CONDUCTANCE), read_wells(tmp_path / "wells.csv"),
                     times=[TIME], exe=exe, workdir=tmp_path / "truth")
    truth = {n: v for n, v in zip(obs["name"], obs["simulated"])}
    # the river's gain: the aquifer's outflow to the reach, from the budget log of the true model
    true_gain, _ = observe(_model(TRUE_RECHARGE, TRUE_CONDUCTANCE), read_wells(tmp_path / "wells.csv"),
                           measured=_measured(tmp_path / "gain.csv", {"river_outflow:east": 0.0}), exe=exe,
                           workdir=tmp_path / "gain")
    truth["river_outflow:east"] = float(true_gain["simulated"].iloc[0])
    assert truth["river_outflow:east"] < 0  # the river gains: water leaves the aquifer
    # the reach gains at most what the recharge brings
    assert -truth["river_outflow:east"] < TRUE_RECHARGE * 1200.0 * 800.0
    measured = _measured(tmp_path / "measured.csv", truth, gain_weight=100.0)
    (tmp_path / "params.toml").write_text(
        f'[[parameter]]\nname = "rech"\nset = "recharge"\nvalue = {START_RECHARGE!r}\nlower = 1e-9\nupper = 1e-4\n'
        'transform = "log"\n\n'
        '[[parameter]]\nname = "cond"\nset = "conductance"\ngroup = "east"\nvalue = 1.0\nlower = 1e-3\n'
        'upper = 1e3\ntransform = "log"\n', encoding="utf-8")
    out = tmp_path / "out"
    r = command("calibrate", tmp_path / "model", tmp_path / "params.toml", tmp_path / "wells.csv",
                "--measured", measured, "--out", out, "--workers", 2, "--exe", exe, "--no-figures", timeout=600)
    assert r.returncode == 0, r.stderr
    est = {row[0]: float(row[2]) for row in read_table(out / "parameters.csv")[1:]}
    assert abs(est["rech"] / TRUE_RECHARGE - 1) < 1e-3, est
    assert abs(est["cond"] * START_CONDUCTANCE / TRUE_CONDUCTANCE - 1) < 1e-3, est
    # the calibrated model holds the estimates in its extension files
    cal = Model.read(out / "model")
    assert np.allclose(cal.extension.recharge.values, est["rech"], rtol=1e-12, atol=0)
    assert np.allclose(cal.extension.boundaries.conductance, est["cond"] * START_CONDUCTANCE, rtol=1e-12, atol=0)
    assert cal.extension.group_names == {1: "east"}


def _measured(path, values, gain_weight=1.0):
    with open(path, "w", encoding="utf-8") as f:
        f.write("name,time,value,weight\n")
        for name, v in values.items():
            w = gain_weight if ":" in name else 1.0
            f.write(f"{name},{TIME!r},{v!r},{w!r}\n")
    return path
