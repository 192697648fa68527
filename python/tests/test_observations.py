"""Observations: P1 and time interpolation worked by hand, the output times
the observation times need, flux observations against the run's own
balance, a pumping test against Theis, and aqx2d-obs with its refusals."""

import math
import os
import subprocess

import numpy as np
import pandas as pd
import pytest
from scipy.special import exp1

from aqx2d_tools import Model, ToolError, load_results, run
from aqx2d_tools.observations import (extract, locate, observe, output_times_for, prepare, read_observations,
                                      requests, well_bottoms, write_observations)
from aqx2d_tools.ensemble.realization import Observer
from conftest import PACKAGE_ROOT, aqx2d_binary_or_skip, run_tool
from modeldirs import square_model, write_dir

# Hand-written results of the square (tests/modeldirs.py) with steps of 1 to
# TMAX 4 and output times 1 and 2: levels at steps 0, 1, 2 and 4.
LEVELS = [(0, 0.0, [1, 2, 3, 4]), (1, 1.0, [2, 4, 6, 8]), (2, 2.0, [3, 3, 3, 3]), (4, 4.0, [0, 10, 20, 30])]
CORNERS = [(0.0, 0.0), (2.0, 0.0), (2.0, 2.0), (0.0, 2.0)]
WELLS = pd.DataFrame({"name": ["node", "diagonal", "inside", "side", "upper"],
                      "x": [2.0, 1.0, 1.5, 0.0, 0.5], "y": [0.0, 1.0, 0.5, 1.0, 1.5]})


@pytest.fixture
def square_results(tmp_path):
    d = write_dir(tmp_path / "sq", square_model(tmax=4.0, times=(1.0, 2.0)))
    lines = []
    for step, t, heads in LEVELS:
        lines.append(f"{step:6d}{t:12.4E}     NSTEP   TIME")
        lines += [f"{x:15.6E}{y:15.6E}{h:15.6E}" for (x, y), h in zip(CORNERS, heads)]
    (d / "heads.out").write_text("\n".join(lines) + "\n")
    return d


# (well, time, value worked by hand)
HAND = [
    ("node", 2.0, 3.0),                    # at a node, at a level
    ("node", 4.0, 10.0),                   # at the last level
    ("node", 0.0, 2.0),                    # the initial heads are the level at time 0
    ("diagonal", 1.0, 4.0),                # on the edge both triangles share: (2 + 6) / 2
    ("diagonal", 1.25, 3.75),              # a quarter of the way from 4 to 3
    ("inside", 0.5, 3.0),                  # weights 1/4, 1/2, 1/4: 2.0 at time 0, 4.0 at time 1
    ("inside", 4.0, 10.0),                 # 0/4 + 10/2 + 20/4
    ("side", 1.0, 5.0),                    # on the outer edge of nodes 1 and 4: (2 + 8) / 2
    ("upper", 1.0, 6.0),                   # weights 1/4, 1/4, 1/2 on nodes 1, 3, 4: 0.5 + 1.5 + 4
    ("upper", 1.5, 4.5),                   # halfway from 6 to 3
]


def test_heads_interpolate_in_the_triangle_and_between_levels(square_results):
    req = pd.DataFrame({"name": [h[0] for h in HAND], "time": [h[1] for h in HAND]})
    obs = extract(load_results(square_results), WELLS, req)
    assert obs["simulated"].to_numpy() == pytest.approx([h[2] for h in HAND], rel=1e-12)


def test_the_workers_short_way_gives_the_extraction_bit_for_bit(square_results):
    req = pd.DataFrame({"name": [h[0] for h in HAND], "time": [h[1] for h in HAND]})
    model = Model.read(square_results)
    observer = Observer(wells=WELLS, requests=req, field=True)
    assert observer._quick(str(square_results), model) is not None  # the short way is the one taken
    values, field = observer.extract(str(square_results), model)
    result = load_results(square_results)
    slow = extract(result, WELLS, req)["simulated"].to_numpy(dtype=float)
    assert np.array_equal(values.view(np.uint64), slow.view(np.uint64))
    assert np.array_equal(field.view(np.uint64), np.asarray(result.heads[-1], dtype=float).view(np.uint64))


@pytest.mark.parametrize("well, time, message", [
    ("node", 4.5, "observation time 4.5 is beyond the end of the run (the last step ends at 4.0)"),
    ("node", -0.5, "observation time -0.5 is before the start of the run"),
    ("node", 3.0, "no time level of step 3, which the observation times need; add the output times 3.0"),
    ("inside", 2.5, "no time level of step 3"),
])
def test_times_outside_the_run_or_without_their_levels_are_refused(square_results, well, time, message):
    with pytest.raises(ToolError) as err:
        extract(load_results(square_results), WELLS, pd.DataFrame({"name": [well], "time": [time]}))
    assert message in str(err.value)


def test_a_well_outside_the_mesh_is_refused_with_its_name_and_place(square_results):
    wells = pd.DataFrame({"name": ["far"], "x": [2.5], "y": [1.0]})
    with pytest.raises(ToolError, match=r"well 'far' at \(2.5, 1.0\) is outside the mesh"):
        extract(load_results(square_results), wells, pd.DataFrame({"name": ["far"], "time": [1.0]}))


def test_results_from_other_run_parameters_are_refused(square_results):
    model = Model.read(square_results)
    model.set_output_times([1.0])  # the file holds a level at step 2 the parameters no longer give
    model.write(square_results)
    with pytest.raises(ToolError, match="4 time levels, the run parameters give 3"):
        extract(load_results(square_results), WELLS, pd.DataFrame({"name": ["node"], "time": [1.0]}))


def _steps_of_one(tmp_path, tmax=300.0):
    return Model.read(write_dir(tmp_path / "c", square_model(tmax=tmax)))


def test_output_times_hold_both_levels_around_each_time_but_never_the_first_or_last(tmp_path):
    model = _steps_of_one(tmp_path)  # steps of 1: step k ends at time k
    assert output_times_for(model, [0.5, 2.0, 7.25, 299.5, 300.0]).tolist() == [1.0, 2.0, 7.0, 8.0, 299.0]
    ready = prepare(model, [0.5])
    assert ready.params.output_times.tolist() == [1.0] and ready.params.iprt == 1
    assert model.params.output_times.tolist() == []  # the model itself is not changed


def test_too_many_observation_times_say_how_many_fit(tmp_path):
    model = _steps_of_one(tmp_path)
    times = [k + 0.5 for k in range(101)]  # each needs the steps k and k + 1
    with pytest.raises(ToolError) as err:
        output_times_for(model, times)
    assert str(err.value) == ("101 observation times need 101 output times, more than the 100 the simulator "
                              "holds; the first 100 observation times (up to time 99.5) fit")
    assert len(output_times_for(model, times[:100])) == 100


# ---------------------------------------------------------------------------
# Through the simulator


@pytest.fixture
def exe(monkeypatch):
    monkeypatch.delenv("FORT4", raising=False)
    return aqx2d_binary_or_skip()


def test_flux_observations_follow_the_flux_sums_of_every_step(exe, tmp_path):
    # The well's flux falls from -1 at time 0 to -3 at time 4: -1 - t/2 at each step's end.
    files = square_model(tmax=4.0, tetaf=0.5)
    files["neumann.dat"] = "1\n3\n0.0\n-1.0\n4.0\n-3.0\n"
    model = Model.read(write_dir(tmp_path / "m", files))
    names = ["neumann_outflow"] * 4 + ["neumann_inflow", "dirichlet_inflow", "dirichlet_outflow"]
    times = [2.0, 2.5, 0.5, 4.0, 2.5, 3.0, 3.0]
    req = pd.DataFrame({"name": names, "time": times})
    result = run(model, workdir=tmp_path / "w", timeout=300)  # every step is in the flux log: no output times needed
    obs = extract(result, pd.DataFrame({"name": [], "x": [], "y": []}), req)
    got = obs["simulated"].to_numpy()
    # at a step, between steps, before the first step (from 0.0 at time 0), at the end
    assert got[:4] == pytest.approx([-2.0, -2.25, -0.75, -3.0], rel=1e-6)
    assert got[4] == 0.0  # no flux into the domain at the Neumann node
    net = result.fluxes.loc[result.fluxes["time"] == 3.0, "dirichlet_flux"].item()  # the flux log's own record
    assert got[5] + got[6] == pytest.approx(net, rel=1e-5)


def test_steady_state_observations_take_the_steady_solution_at_every_time(exe, tmp_path):
    model = Model.read(write_dir(tmp_path / "m", square_model(deltat=1.0e10)))
    wells = pd.DataFrame({"name": ["node", "dirichlet_inflow"], "x": [2.0, math.nan], "y": [0.0, math.nan]})
    obs, result = observe(model, wells, times=[0.0, 5.0, 1.0e6], workdir=tmp_path / "w", timeout=300)
    assert result.steps.tolist() == [0, -1]
    heads = obs[obs["name"] == "node"]["simulated"].to_numpy()
    assert heads[0] == heads[1] == heads[2] == pytest.approx(result.heads[-1, 1], rel=1e-15) and heads[0] < 10.0
    # in steady state the head-held node supplies all the well takes
    assert obs[obs["name"] == "dirichlet_inflow"]["simulated"].to_numpy() == pytest.approx([1.0] * 3, rel=1e-6)


THEIS_T, THEIS_S, THEIS_Q = 100.0, 1.0e-4, 500.0  # examples/pumping_test: m2/d, -, m3/d


def test_a_well_of_the_pumping_test_sees_the_theis_drawdown(exe, tmp_path):
    model = Model.read(PACKAGE_ROOT.parent / "examples" / "pumping_test")
    wells = pd.DataFrame({"name": ["r10", "r31", "r100", "r10 low"], "x": [10.0, 31.622776601683793, 100.0, 10.5],
                          "y": [5.0, 5.0, 5.0, 2.5]})
    times = [0.0123, 0.1, 0.4567, 1.0]  # days, between the steps and at the end
    obs, _ = observe(model, wells, times=times, workdir=tmp_path / "w", timeout=300)
    checked = 0
    for row in obs.itertuples():
        r = float(wells.loc[wells["name"] == row.name, "x"].item())
        u = r * r * THEIS_S / (4.0 * THEIS_T * row.time)
        if u > 1.0:
            continue  # ahead of the cone
        theis = THEIS_Q / (4.0 * math.pi * THEIS_T) * exp1(u)
        assert -row.simulated == pytest.approx(theis, rel=0.01), (row.name, row.time)
        checked += 1
    assert checked >= 14


# ---------------------------------------------------------------------------
# The command


def _obs(*args):
    return run_tool("obs", *args)


def test_aqx2d_obs_runs_a_copy_and_writes_residuals_and_statistics(exe, tmp_path):
    d = write_dir(tmp_path / "m", square_model(tmax=4.0))
    (tmp_path / "wells.csv").write_text("name,x,y\nnode,2,0\ninside,1.5,0.5\ndirichlet_inflow,,\n")
    (tmp_path / "m.csv").write_text("name,time,value,weight\nnode,1.5,9.0,2\ninside,4,9.5,\ndirichlet_inflow,2,1.0,\n")
    r = _obs(d, tmp_path / "wells.csv", "--measured", tmp_path / "m.csv", "--run", "--exe", exe)
    assert r.returncode == 0, r.stderr
    assert not (d / "heads.out").exists()  # the user's directory holds only the new CSV
    obs = read_observations(d / "observations.csv")
    assert list(obs.columns) == ["name", "time", "simulated", "measured", "residual", "weight"]
    assert obs["name"].tolist() == ["node", "inside", "dirichlet_inflow"] and obs["weight"].tolist() == [2, 1, 1]
    assert (obs["residual"] == obs["measured"] - obs["simulated"]).all()
    # beside the table, the curve of every name at the four step ends (steps of 1 to 4)
    curve = pd.read_csv(d / "observations.curve.csv")
    assert list(curve.columns) == ["name", "time", "simulated"]
    assert curve["name"].tolist() == [n for n in ("node", "inside", "dirichlet_inflow") for _ in range(4)]
    assert curve["time"].tolist() == [1.0, 2.0, 3.0, 4.0] * 3
    lines = r.stdout.splitlines()
    assert lines[0].startswith("aqx2d-obs: wrote 3 observations") and lines[-1].split()[:2] == ["all", "3"]
    rmse = math.sqrt((obs["residual"] ** 2).mean())
    assert float(lines[-1].split()[3]) == pytest.approx(rmse, rel=1e-5)
    # the same from results in place, once the model has run with those output times
    ready = prepare(Model.read(d), [1.5, 4.0])
    ready.write(d)
    assert subprocess.run([exe], cwd=d, capture_output=True, timeout=300).returncode == 0
    again = _obs(d, tmp_path / "wells.csv", "--measured", tmp_path / "m.csv", "--out", tmp_path / "o.csv")
    assert again.returncode == 0, again.stderr
    assert read_observations(tmp_path / "o.csv")["simulated"].tolist() == obs["simulated"].tolist()
    assert not (tmp_path / "o.curve.csv").exists()  # results in place: no curve of a run of its own
    plot = run_tool("plot", d, "--no-heads", "--observations", tmp_path / "o.csv", "-o", tmp_path / "png")
    assert plot.returncode == 0, plot.stderr
    assert (tmp_path / "png" / "hydrographs.png").stat().st_size > 0
    assert (tmp_path / "png" / "observed_vs_simulated.png").stat().st_size > 0


@pytest.mark.parametrize("wells, measured, extra, message", [
    ("name,x\nw,1\n", None, ["--times", "1"], "line 1: no column 'y'"),
    ("name,x,y\nw,1,1\n", "name,time\nw,1\n", [], "line 1: no column 'value'"),
    ("name,x,y\nw,1,1\nfar,30,3\n", None, ["--times", "1"], "well 'far' at (30.0, 3.0) is outside the mesh"),
    ("name,x,y\nw,1,1\n", None, ["--run", "--times", ",".join(str(k + 0.5) for k in range(101))],
     "the first 100 observation times (up to time 99.5) fit"),
    ("name,x,y\nw,1,1\n", "name,time,value\nw,1,1.0\nw,2,abc\n", [], "line 3: value = 'abc' is not a number"),
    ("name,x,y\nw,1,one\n", None, ["--times", "1"], "line 2: y = 'one' is not a number"),
    ("name,x,y\nw,1,1\n", "name,time,value\nv,1,1.0\n", [], "measured values name 'v', which is neither a well"),
    ("name,x,y\nw,1,1\n", None, ["--times", "301"], "observation time 301.0 is beyond the end of the run"),
    ("name,x,y\nw,1,1\n", None, ["--times", "1"], "no nodal heads; run the model first"),
    ("name,x,y\nw,1,1\n", None, ["--times", "1,x"], "--times: 'x' is not a number"),
    ("name,x,y\nw,1,1\n", None, [], "nothing to observe"),
    ("name,x,y\nw,1,1\n", None, ["--times", "1", "--every-step"], "--every-step observes the steps of a run"),
    ("name,x,y\nw,1,1\nw,2,2\n", None, ["--times", "1"], "line 3: well 'w' is listed twice"),
    ("name,x,y\nw,1,1\n", "name,time,value\nw,1,1.0\nw,2,1.0\nw,1.0,1.5\n", [],
     "line 4: w at time 1.0 is given twice (also line 2); give it once, or give each of them its weight"),
    ("name,x,y\nw,1,1\n", "name,time,value,weight\nw,1,1.0,0.5\nw,1,1.5,\n", [],
     "line 3: w at time 1 is given twice (also line 2)"),
])
def test_aqx2d_obs_refuses_bad_input_with_one_line_and_status_2(tmp_path, wells, measured, extra, message):
    d = write_dir(tmp_path / "m", square_model(tmax=300.0))
    (tmp_path / "w.csv").write_text(wells)
    args = [d, tmp_path / "w.csv"] + extra
    if measured is not None:
        (tmp_path / "v.csv").write_text(measured)
        args += ["--measured", tmp_path / "v.csv"]
    r = _obs(*args, "--exe", "/bin/false")
    assert r.returncode == 2, r.stdout + r.stderr
    lines = r.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("aqx2d-obs: ") and message in lines[0], r.stderr


def test_observations_with_and_without_measured_values_survive_their_file(square_results, tmp_path):
    measured = pd.DataFrame({"name": ["node"], "time": [1.0], "value": [3.5], "weight": [0.5]})
    obs = extract(load_results(square_results), WELLS, requests(WELLS.iloc[:2], measured, times=[2.0]))
    assert obs["name"].tolist() == ["node", "node", "diagonal"] and obs["simulated"].tolist() == [4.0, 3.0, 3.0]
    write_observations(obs, tmp_path / "o.csv")
    back = read_observations(tmp_path / "o.csv")
    assert back["residual"].tolist()[0] == -0.5 and math.isnan(back["measured"][1]) and math.isnan(back["weight"][2])
    assert back["simulated"].tolist() == obs["simulated"].tolist()


def test_the_summary_takes_the_largest_residual_by_its_size_whatever_its_sign():
    import pandas as pd
    from aqx2d_tools.runs.observations import summary

    obs = pd.DataFrame({"name": ["a", "a", "b", "b"], "time": [1.0, 2.0, 1.0, 2.0],
                        "simulated": [9.5, 12.0, 9.0, 7.0], "measured": [10.0, 10.0, 10.0, math.nan],
                        "residual": [0.5, -2.0, 1.0, math.nan], "weight": [1.0, 1.0, 1.0, math.nan]})
    s = summary(obs).set_index("name")
    assert s.loc["a"].tolist() == [2, -0.75, math.sqrt(4.25 / 2), 2.0]
    assert s.loc["b"].tolist() == [1, 1.0, 1.0, 1.0]  # the value without a measurement is left out
    assert s.loc["all"].tolist() == pytest.approx([3, -0.5 / 3, math.sqrt(5.25 / 3), 2.0], rel=1e-15)


def test_a_well_and_time_given_twice_is_kept_when_each_value_has_its_weight(tmp_path):
    from aqx2d_tools.observations import read_measured

    (tmp_path / "m.csv").write_text("name,time,value,weight\nw,1,1.0,0.5\nw,1,1.5,0.5\n", encoding="utf-8")
    m = read_measured(tmp_path / "m.csv")
    assert m["value"].tolist() == [1.0, 1.5] and m["weight"].tolist() == [0.5, 0.5]


@pytest.mark.parametrize("dtmagm, all_steps", [(1.3, True), (1.0, False)])
def test_every_step_observes_the_wells_at_the_end_of_each_step_the_output_times_hold(exe, tmp_path, dtmagm,
                                                                                    all_steps):
    from synthetic import rectangle_model, wells_of

    # growth 1.3: 14 steps, all of them; growth 1 with DELTAT 1000: 200 steps, more than 100 output times hold
    m = rectangle_model(dtmagm=dtmagm, deltat=2.0e3 if dtmagm != 1.0 else 1.0e3)
    wells = pd.DataFrame([(n, x, y) for n, (x, y) in wells_of(m).items()], columns=["name", "x", "y"])
    measured = pd.DataFrame({"name": ["w_clay", "w_well"], "time": [3.0e4, 1.5e5], "value": [9.9, 9.0],
                             "weight": [1.0, 1.0]})
    plain, _ = observe(m, wells, measured, exe=exe, workdir=tmp_path / "a")
    dense, _ = observe(m, wells, measured, exe=exe, workdir=tmp_path / "b", every_step=True)
    # the asked values come first and are the same doubles
    assert dense.iloc[:2][["name", "time", "simulated", "residual"]].equals(plain[["name", "time", "simulated",
                                                                                    "residual"]])
    extra = dense.iloc[2:]
    assert extra["measured"].isna().all() and extra["residual"].isna().all()
    steps = m.schedule().time
    per_well = [g["time"].tolist() for _, g in extra.groupby("name", sort=False)]
    assert len(per_well) == 5 and all(t == per_well[0] for t in per_well)
    t = per_well[0]
    assert t[-1] == steps[-1] and set(t) <= set(steps.tolist()) and t == sorted(t)
    if all_steps:
        assert t == steps.tolist()
    else:
        assert len(steps) == 200 and 95 <= len(t) <= 101  # 100 output times and the last step, always written


# Bottoms of the square's nodes 1..4 for an unconfined zone 1, and (well,
# time, head, bottom at the well, dry) worked by hand with the weights of HAND:
# the bottom is interpolated in the triangle as the head is.
BOTTOMS = [1.5, 2.0, 3.0, 4.0]
DRY = [
    ("node", 0.0, 2.0, 2.0, 1.0),           # at node 2: the head at the bottom is dry
    ("node", 4.0, 10.0, 2.0, 0.0),
    ("inside", 0.0, 2.0, 2.125, 1.0),       # 1.5/4 + 2/2 + 3/4 = 2.125, above the head 2.0
    ("inside", 1.0, 4.0, 2.125, 0.0),
    ("inside", 4.0, 10.0, 2.125, 0.0),      # node 1 (head 0) is below its bottom, the well is not
    ("diagonal", 1.0, 4.0, 2.25, 0.0),      # (1.5 + 3) / 2
    ("upper", 2.0, 3.0, 3.125, 1.0),        # 1.5/4 + 3/4 + 4/2
    ("upper", 1.5, 4.5, 3.125, 0.0),
]


def test_heads_at_or_below_the_bottom_of_an_unconfined_zone_are_flagged_dry(square_results, tmp_path):
    req = pd.DataFrame({"name": [d[0] for d in DRY], "time": [d[1] for d in DRY]})
    confined = extract(load_results(square_results), WELLS, req)
    assert "dry" not in confined.columns  # a model without unconfined zones has no such column
    model = Model.read(square_results)
    model.set_unconfined(1, 0.2)
    model.set_bottom(BOTTOMS)
    points = locate(model.mesh, WELLS)
    assert [well_bottoms(model, points)[d[0]] for d in DRY] == pytest.approx([d[3] for d in DRY], rel=1e-12)
    obs = extract(load_results(square_results, model=model), WELLS, req)
    assert obs["simulated"].to_numpy() == pytest.approx([d[2] for d in DRY], rel=1e-12)
    assert obs["dry"].tolist() == [d[4] for d in DRY]
    # the table keeps the flag: 1 or 0 in a last column, read back as written
    path = tmp_path / "obs.csv"
    write_observations(obs, path)
    lines = path.read_text(encoding="utf-8").splitlines()
    assert lines[0] == "name,time,simulated,dry"
    assert [line.rsplit(",", 1)[1] for line in lines[1:]] == [str(int(d[4])) for d in DRY]
    assert read_observations(path)["dry"].tolist() == [d[4] for d in DRY]
    # a well of a zone that is not unconfined has no bottom: its flag is empty
    model.extension.unconfined = {2: 0.2}
    obs = extract(load_results(square_results, model=model), WELLS, req)
    assert obs["dry"].isna().all()


def test_a_run_of_its_own_draws_its_hydrograph_at_every_step_with_the_table_as_asked(exe, tmp_path):
    from synthetic import rectangle_model, wells_of

    from aqx2d_tools.observations import curve_of, curve_path
    from aqx2d_tools.hydrographs import hydrograph_figure

    m = rectangle_model(dtmagm=1.3, deltat=2.0e3)  # 14 steps: every one of them fits the output times
    wells = pd.DataFrame([(n, x, y) for n, (x, y) in wells_of(m).items()], columns=["name", "x", "y"])
    measured = pd.DataFrame({"name": ["w_clay", "w_well"], "time": [3.0e4, 1.5e5], "value": [9.9, 9.0],
                             "weight": [1.0, 1.0]})
    bare, _ = observe(m, wells, measured, exe=exe, workdir=tmp_path / "a", curve=False)
    obs, _ = observe(m, wells, measured, exe=exe, workdir=tmp_path / "b")
    assert curve_of(bare) is None
    # the table holds the asked rows only, the same doubles as a run without the curve
    assert obs[["name", "time", "simulated", "residual"]].equals(bare[["name", "time", "simulated", "residual"]])
    curve = curve_of(obs)
    steps = m.schedule().time.tolist()
    assert [g["time"].tolist() for _, g in curve.groupby("name", sort=False)] == [steps, steps]
    assert list(dict.fromkeys(curve["name"])) == ["w_clay", "w_well"]
    # the table and its curve survive their files; the figure's line is the curve
    path = tmp_path / "obs.csv"
    write_observations(obs, path)
    back = read_observations(path)
    assert curve_of(back)[["time", "simulated"]].equals(curve[["time", "simulated"]].reset_index(drop=True))
    fig = hydrograph_figure(back)
    line = fig.axes[0].lines[0]
    assert line.get_xdata().tolist() == steps
    # a table written without a curve leaves none of an earlier one behind
    write_observations(bare, path)
    assert not os.path.exists(curve_path(path)) and curve_of(read_observations(path)) is None
    assert len(pd.concat([obs, obs])) == 4  # tables that carry a curve still concatenate
