"""aqx2d-plot's figures, looked at through their matplotlib objects: titles in
words, axes with units, labelled contours, the zone legend, radial sections,
drawdown maps, the percent discrepancy of a hand-worked balance, and the
replacement of an earlier run's figures."""

import json
import math
import os

import numpy as np
import pytest

from aqx2d_tools.errors import ToolError
from aqx2d_tools.figures import (PlotSettings, Units, balance_figure, make_plots, map_figures, read_logs,
                                 steps_figure)
from aqx2d_tools.formats.results import read_listing_balance
from aqx2d_tools.runs.output import read_run_output

# small_run's nine nodes: x 0..4 on y = 0, then 0.5..3.5 on y = 1; zone 1 on the left three
# triangles, zone 2 on the right four; Dirichlet nodes 1 and 6, Neumann node 9.
X = [0.0, 1.0, 2.0, 3.0, 4.0, 0.5, 1.5, 2.5, 3.5]
Y = [0.0] * 5 + [1.0] * 4
H0 = [10.0] * 9
H1 = [10.0 - x for x in X]  # the head falls by x: the drawdown of the level is x itself


def _write_heads(path, levels, xs=X, ys=Y):
    """Nodal-heads blocks as the run writes them: I6,1P,E12.4 header, 3 E15.6 per node."""
    with open(path, "w") as f:
        for nstep, time, heads in levels:
            f.write(f"{nstep:6d}{time:12.4E}     NSTEP   TIME\n")
            for x, y, h in zip(xs, ys, heads):
                f.write(f"{x:15.6E}{y:15.6E}{h:15.6E}\n")


def _maps(directory, **options):
    s = PlotSettings(directory=str(directory), **options)
    run = read_run_output(str(directory), optional_units=(), allow_empty=True)
    return dict(map_figures(s, run, Units(s.length_unit, s.time_unit), []))


def _legend(ax):
    return [t.get_text() for t in ax.get_legend().get_texts()]


def _contour_labels(ax):
    return [t.get_text() for t in ax.texts if t.get_bbox_patch() is None]


def _zone_numbers(ax):
    return {t.get_text(): t.get_position() for t in ax.texts if t.get_bbox_patch() is not None}


@pytest.fixture
def sloping_run(small_run):
    _write_heads(small_run / "heads.out", [(0, 0.0, H0), (3, 2.5, H1)])
    return small_run


def test_head_maps_have_titles_in_words_units_and_labelled_contours(sloping_run):
    maps = _maps(sloping_run)
    assert sorted(maps) == ["head_0000.png", "head_0001.png"]
    first, last = maps["head_0000.png"].axes[0], maps["head_0001.png"].axes
    assert first.get_title() == "initial head"
    ax, colorbar = last[0], last[1]
    assert ax.get_title() == "head after 2.5 s (step 3)"
    assert (ax.get_xlabel(), ax.get_ylabel(), colorbar.get_ylabel()) == ("x (m)", "y (m)", "head (m)")
    assert ax.get_aspect() == 1.0  # a plane model keeps its true shape
    labels = [float(t) for t in _contour_labels(ax)]
    assert labels and all(6.0 < v < 10.0 for v in labels)  # the head runs from 6 to 10
    assert len(set(labels)) >= 5
    assert not _contour_labels(first)  # a uniform head crosses no contour


def test_units_label_the_axes_the_titles_and_the_logs(sloping_run):
    ax = _maps(sloping_run, length_unit="ft", time_unit="d")["head_0001.png"].axes
    assert ax[0].get_title() == "head after 2.5 d (step 3)"
    assert (ax[0].get_xlabel(), ax[1].get_ylabel()) == ("x (ft)", "head (ft)")
    logs = read_logs(str(sloping_run))
    units = Units("ft", "d")
    balance = balance_figure(logs.balance, logs.listing, units).axes
    assert balance[0].get_ylabel() == "absolute error (ft³)" and balance[-1].get_xlabel() == "time (d)"
    assert steps_figure(logs.balance, units).axes[0].get_ylabel() == "step size DELTAT (d)"


@pytest.mark.parametrize("names, expected", [
    (None, ["zone 1", "zone 2"]),
    ({"format": "aqx2d-names 1", "zones": [{"number": 1, "name": "sand"}, {"number": 2, "name": "clay"}],
      "groups": []}, ["zone 1: sand", "zone 2: clay"]),
])
def test_zones_are_numbered_on_the_map_and_listed_with_their_names(sloping_run, names, expected):
    if names is not None:
        (sloping_run / "aqx2d.names.json").write_text(json.dumps(names), encoding="utf-8")
    ax = _maps(sloping_run)["head_0001.png"].axes[0]
    legend = _legend(ax)
    assert [t for t in legend if t.startswith("zone ") and t != "zone border"] == expected
    assert "zone border" in legend and "Dirichlet nodes" in legend and "Neumann nodes" in legend
    numbers = _zone_numbers(ax)
    assert sorted(numbers) == ["1", "2"]
    # each number stands inside its zone: zone 1 covers x < 2 (below the slanted edge), zone 2 the rest
    (x1, y1), (x2, y2) = numbers["1"], numbers["2"]
    assert x1 < 2.0 + 0.5 * y1 and x2 > 2.0 + 0.5 * y2


def test_a_radial_section_spanning_decades_has_r_on_a_log_axis(sloping_run):
    rx = [0.1 * 10 ** x for x in X]  # r from 0.1 to 1000
    mesh = (sloping_run / "mesh.grd").read_text().split("\n")
    coords = " ".join(f"{r!r} {y!r}" for r, y in zip(rx, Y))
    (sloping_run / "mesh.grd").write_text("\n".join(mesh[:6]) + "\n" + coords + "\n")
    _write_heads(sloping_run / "heads.out", [(0, 0.0, H0), (3, 2.5, H1)], xs=rx)
    (sloping_run / "run.par").write_text((sloping_run / "run.par").read_text().replace("1.0 1 0", "1.0 1 1"))
    ax = _maps(sloping_run)["head_0001.png"].axes[0]
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("r (m)", "z (m)")
    assert ax.get_xscale() == "log" and ax.get_aspect() == "auto"
    lo, hi = ax.get_xlim()
    assert lo <= 0.1 * 1.0001 and hi >= 1000 / 1.0001


def test_drawdown_maps_follow_the_head_maps_from_the_first_later_level(sloping_run):
    maps = _maps(sloping_run, drawdown=True)
    assert sorted(maps) == ["drawdown_0001.png", "head_0000.png", "head_0001.png"]
    ax, colorbar = maps["drawdown_0001.png"].axes
    assert ax.get_title() == "drawdown after 2.5 s (step 3)" and colorbar.get_ylabel() == "drawdown (m)"
    labels = [float(t) for t in _contour_labels(ax)]
    assert labels and all(0.0 < v < 4.0 for v in labels)  # the drawdown is x: 0 to 4
    lo, hi = colorbar.get_ylim()
    assert lo <= 0.0 and 4.0 <= hi < 5.0


def _step_header(nstep, deltat, time):
    return f"      PASSO TEMPORALE N. {nstep:5d}    DELTAT = {deltat:12.4E}    TEMPO = {time:12.4E}"


def _e12(v):
    """1P,E12.5 as the run writes it; an infinite value is spelled out."""
    return "Infinity".rjust(12) if math.isinf(v) else f"{v:12.5E}"


def _balance_lines(inflow, outflow, storage, error, relative):
    return ["", "  TOTAL I VOL   TOTAL O VOL STOR CHNG VOL | ABS MASS BAL ERR   REL MASS BAL ERR%",
            f" {_e12(inflow)}  {_e12(outflow)}  {_e12(storage)} |     {_e12(error)}        {_e12(relative)}"]


# Three steps worked by hand. IN = boundary inflow + release from storage, OUT = boundary
# outflow + uptake into storage; the listing's error is IN - OUT.
#   1: in 120, out 100, storage releases 30: IN 150, OUT 100, error  50, 100 * 50 / 125 =   40 %
#   2: in 10, out 50, storage takes up 20:   IN 10,  OUT 70,  error -60, 100 * -60 / 40 = -150 %
#   3: nothing crosses the boundary, storage releases 5: IN 5, OUT 0, error 5: 200 %
# whole run: IN 165, OUT 170, error -5: 100 * -5 / 167.5 = -2.985 %
HAND_STEPS = [((1, 0.5, 0.5), (120.0, -100.0, -30.0, 50.0, 41.66667)),
              ((2, 1.0, 1.5), (10.0, -50.0, 20.0, -60.0, -600.0)),
              ((3, 1.5, 3.0), (0.0, 0.0, -5.0, 5.0, math.inf))]


def _hand_listing(path, steps=HAND_STEPS):
    lines = ["     NTERM (# OF NONZERO TERMS IN SYS. MAT.) =     20"]
    for (nstep, deltat, time), balance in steps:
        lines += ["", _step_header(nstep, deltat, time), "", "     CARATTERISTICHE DI CONVERGENZA LINEARE"]
        lines += _balance_lines(*balance)
        lines += ["", " DIRICHLET NODES: CUM. IN. VOL. CUM. OUT. VOL.", "                    1.0000E+00   -1.0000E+00"]
    path.write_text("\n".join(lines) + "\n")


def test_percent_discrepancy_of_a_hand_worked_balance(sloping_run):
    _hand_listing(sloping_run / "listing.out")
    listing = read_listing_balance(str(sloping_run / "listing.out"))
    assert listing["nstep"].tolist() == [1, 2, 3] and listing["time"].tolist() == [0.5, 1.5, 3.0]
    logs = read_logs(str(sloping_run))
    axes = balance_figure(logs.balance, logs.listing, Units()).axes
    assert len(axes) == 3
    discrepancy = axes[2]
    assert discrepancy.get_ylabel() == "percent discrepancy (%)\n100 (IN − OUT) / ((IN + OUT) / 2)"
    assert np.allclose(discrepancy.lines[0].get_ydata(), [40.0, -150.0, 200.0], rtol=1e-6)
    assert discrepancy.lines[0].get_xdata().tolist() == [0.5, 1.5, 3.0]
    title = discrepancy.get_title()
    assert "water released from storage" in title and "water taken into storage" in title
    assert "whole run -2.99 %" in title
    assert axes[1].lines[0].get_ydata()[:2].tolist() == [41.6667, -600.0]  # the listing's own relative error
    assert [t.get_text() for t in axes[2].get_legend().get_texts()] == ["percent discrepancy"]


def test_steady_run_is_named_so_in_titles_and_on_the_time_axis(small_run):
    _write_heads(small_run / "heads.out", [(0, 0.0, H0), (-1, 1.7e38, H1), (-1, 1.7e38, H1)])
    (small_run / "balance.log").write_text(
        " NSTEP      DELTAT        TIME   LIN ITER  ABS MB ERR  REL MB ERR\n"
        f"{-1:6d}{1.7e38:12.4E}{1.7e38:12.4E}{9:11d}{1e-9:12.4E}{2e-7:12.4E}\n")
    _hand_listing(small_run / "listing.out", [((-1, 1.7e38, 1.7e38), (2.0, -2.0, 0.0, 0.0, 0.0))])
    maps = _maps(small_run)
    assert sorted(maps) == ["head_0000.png", "head_0001.png"]  # the repeated final level is left out
    assert maps["head_0001.png"].axes[0].get_title() == "head at steady state"
    logs = read_logs(str(small_run))
    for fig in (balance_figure(logs.balance, logs.listing, Units()), steps_figure(logs.balance, Units())):
        bottom = fig.axes[-1]
        assert [t.get_text() for t in bottom.get_xticklabels()] == ["steady state"]
        assert not any("1.7" in a.get_title() or "1.7" in a.get_xlabel() for a in fig.axes)


def test_figures_of_an_earlier_run_are_replaced_and_other_files_kept(sloping_run, tmp_path):
    out = tmp_path / "plots"
    out.mkdir()
    earlier = ["head_0007.png", "drawdown_0001.png", "balance.png"]
    foreign = ["my_head.png", "head_0001.png.txt", "notes.txt", "head_final.png", "drawdown_1.png"]
    for name in earlier + foreign:
        (out / name).write_text("old")
    r = make_plots(PlotSettings(directory=str(sloping_run), output=str(out)))
    new = ["balance.png", "fluxes.png", "head_0000.png", "head_0001.png", "steps.png"]
    assert sorted(p.name for p in out.iterdir()) == sorted(new + foreign)
    assert sorted(r.removed) == ["drawdown_0001.png", "head_0007.png"]
    assert all((out / name).read_text() == "old" for name in foreign)
    assert (out / "balance.png").read_bytes()[:4] == b"\x89PNG"


def test_a_run_that_left_nothing_to_draw_is_an_error(small_run):
    (small_run / "heads.out").write_text("")
    for name in ("balance.log", "flux.log", "fort.4"):
        (small_run / name).write_text("")
    with pytest.raises(ToolError, match="left nothing to draw: no time level in heads.out, no step in its logs"):
        make_plots(PlotSettings(directory=str(small_run), output=str(small_run / "plots")))
    with pytest.raises(ToolError, match="left nothing to draw"):
        make_plots(PlotSettings(directory=str(small_run), no_heads=True))


def test_hydrographs_join_the_figures_and_go_when_no_longer_asked_for(sloping_run, tmp_path):
    obs = tmp_path / "obs.csv"
    obs.write_text("name,time,simulated\nw1,0.0,10.0\nw1,2.5,8.0\n")
    out = tmp_path / "plots"
    first = make_plots(PlotSettings(directory=str(sloping_run), output=str(out), observations=str(obs)))
    assert str(out / "hydrographs.png") in first.written
    again = make_plots(PlotSettings(directory=str(sloping_run), output=str(out)))
    assert again.removed == ["hydrographs.png"] and not (out / "hydrographs.png").exists()


def test_maps_drawn_by_several_processes_are_the_files_of_one(sloping_run, tmp_path):
    one = make_plots(PlotSettings(directory=str(sloping_run), output=str(tmp_path / "one"), drawdown=True, jobs=1))
    three = make_plots(PlotSettings(directory=str(sloping_run), output=str(tmp_path / "three"), drawdown=True, jobs=3))
    names = sorted(os.path.basename(p) for p in one.written)
    assert names == sorted(os.path.basename(p) for p in three.written) and "drawdown_0001.png" in names
    for name in names:
        assert (tmp_path / "one" / name).read_bytes() == (tmp_path / "three" / name).read_bytes(), name


def test_jobs_below_one_are_refused(sloping_run):
    with pytest.raises(ToolError, match="--jobs 0"):
        make_plots(PlotSettings(directory=str(sloping_run), jobs=0))
