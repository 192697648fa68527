"""The modeller's units on the figures: times shown in a display unit
(titles, time axes, hydrographs) while the files keep the model's, no offset
on any axis, colour bars with round ticks and arrows only for values beyond
them, drawdown scales shared or per map, and log time axes."""

import numpy as np
import pandas as pd
import pytest

from aqx2d_tools.errors import ToolError
from aqx2d_tools.figures import PlotSettings, level_title, map_figures, plain_axes, plot_units, steps_figure
from aqx2d_tools.plots.hydrographs import hydrograph_figure
from aqx2d_tools.runs.output import read_run_output

from test_figures import H0, H1, X, _write_heads


@pytest.mark.parametrize("time_unit, display, shown, factor", [
    ("s", None, "s", 1.0),
    ("s:d", None, "d", 1.0 / 86400.0),
    ("s", "d", "d", 1.0 / 86400.0),
    ("d:h", None, "h", 24.0),
    ("min:s", None, "s", 60.0),
    ("yr:d", None, "d", 365.25),
    ("fortnight", None, "fortnight", 1.0),  # any model unit labels; it converts to nothing
])
def test_a_display_unit_converts_the_times_shown(time_unit, display, shown, factor):
    u = plot_units("m", time_unit, display)
    assert u.shown == shown and u.factor == pytest.approx(factor, rel=1e-15)


@pytest.mark.parametrize("time_unit, display, message", [
    ("fortnight:d", None, "the model's time unit 'fortnight': times convert between s, min, h, d, wk, yr only"),
    ("s:month", None, "the display unit 'month': times convert between"),
    ("s:d", "h", "two display units"),
    (":d", None, "--time-unit '': give a plain unit name"),
])
def test_a_conversion_between_unknown_units_is_refused(time_unit, display, message):
    with pytest.raises(ToolError, match=message):
        plot_units("m", time_unit, display)


@pytest.mark.parametrize("seconds, unit, title", [
    (1_000_000.0, "s:d", "head after 11.6 d (step 37)"),    # 11.574 d
    (2.5, "s", "head after 2.5 s (step 37)"),
    (5400.0, "s:h", "head after 1.5 h (step 37)"),
    (59000.0, "s", "head after 59000 s (step 37)"),          # no 5.9E+04
    (3.0e7, "s", "head after 3e+07 s (step 37)"),
])
def test_map_titles_give_the_time_in_the_unit_shown(seconds, unit, title):
    assert level_title("head", 37, seconds, plot_units("m", unit)) == title


def test_time_axes_are_in_the_display_unit_and_no_axis_has_an_offset():
    steps = {"nstep": np.array([1, 2, 3]), "time": np.array([86400.0, 172800.0, 432000.0]),
             "deltat": np.array([86400.0, 86400.0, 259200.0]), "iterations": np.array([3, 4, 5]),
             "residual": np.array([1e-9, 1e-9, 1e-9])}
    fig = steps_figure(steps, plot_units("m", "s:d"))
    plain_axes(fig)
    fig.canvas.draw()
    bottom = fig.axes[-1]
    assert bottom.get_xlabel() == "time (d)"
    assert list(bottom.lines[0].get_xdata()) == [1.0, 2.0, 5.0]
    # the step sizes stay in the model's unit, and without an offset above the axis
    assert all(ax.yaxis.get_major_formatter().get_offset() == "" for ax in fig.axes)

    from matplotlib.figure import Figure
    fig = Figure()
    ax = fig.add_subplot()
    ax.plot([0.0, 1.0, 2.0], [1_000_010.0, 1_000_012.0, 1_000_011.0])
    plain_axes(fig)
    fig.canvas.draw()
    assert ax.yaxis.get_major_formatter().get_offset() == ""
    labels = [float(t.get_text().replace("\u2212", "-")) for t in ax.get_yticklabels()]
    assert 1000012.0 in labels  # the value itself, not 12 above an offset of 1e6


def _maps(directory, **options):
    s = PlotSettings(directory=str(directory), **options)
    run = read_run_output(str(directory), optional_units=(), allow_empty=True)
    return dict(map_figures(s, run, plot_units(s.length_unit, s.time_unit, s.display_time_unit), []))


def _colorbar(fig):
    cax = fig.axes[1]
    return cax._colorbar


def test_colour_bars_have_round_ticks_and_no_arrows_when_every_value_lies_inside(small_run):
    _write_heads(small_run / "heads.out", [(0, 0.0, H0), (3, 2.5, H1)])
    maps = _maps(small_run, time_unit="s:h")
    fig = maps["head_0001.png"]
    assert fig.axes[0].get_title() == "head after 0.000694 h (step 3)"  # 2.5 s / 3600
    cb = _colorbar(fig)
    assert cb.extend == "neither"
    ticks = cb.get_ticks()
    assert len(ticks) >= 3 and all(t * 10 == round(t * 10) for t in ticks)  # 6, 6.4, 6.8 ...: no 6.000000000000001
    lo, hi = cb.ax.get_ylim()
    assert lo <= 6.0 and hi >= 10.0  # the heads run from 6 to 10


def test_drawdown_maps_share_one_scale_or_take_each_their_own(small_run):
    h2 = [10.0 - 2.0 * x for x in X]  # drawdown 2 x: 0 to 8
    rise = [10.0 - (x - 1.0) for x in X]  # drawdown x - 1: a rise on the left, a fall on the right
    _write_heads(small_run / "heads.out", [(0, 0.0, H0), (3, 2.5, H1), (5, 5.0, h2), (7, 7.5, rise)])
    shared = _maps(small_run, drawdown=True)
    each = _maps(small_run, drawdown=True, drawdown_scale="each")
    ranges = {k: [tuple(_colorbar(m[f"drawdown_000{k}.png"]).ax.get_ylim()) for m in (shared, each)]
              for k in (1, 2, 3)}
    assert ranges[1][0] == ranges[2][0] == ranges[3][0]  # one scale for every map
    lo1, hi1 = ranges[1][1]
    lo2, hi2 = ranges[2][1]
    assert 4.0 <= hi1 < 5.0 and 8.0 <= hi2 < 9.0  # each map its own
    cmaps = [_colorbar(each[f"drawdown_000{k}.png"]).cmap.name for k in (1, 2, 3)]
    assert cmaps == ["viridis", "viridis", "RdBu_r"]  # sequential while the drawdowns have one sign
    assert _colorbar(shared["drawdown_0001.png"]).cmap.name == "RdBu_r"  # the shared scale holds the rise


def test_hydrographs_take_the_maps_units_and_a_log_time_axis():
    obs = pd.DataFrame({"name": ["w"] * 4, "time": [0.0, 3600.0, 36000.0, 360000.0],
                        "simulated": [10.0, 9.5, 9.0, 8.5], "measured": [np.nan, 9.6, 9.1, 8.4]})
    fig = hydrograph_figure(obs, plot_units("ft", "s:h"), log_time=True)
    ax = fig.axes[0]
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("time (h)", "head (ft)")
    assert ax.get_xscale() == "log"
    assert list(ax.lines[0].get_xdata()) == [1.0, 10.0, 100.0]  # time 0 has no place on a log axis
    plain = hydrograph_figure(obs)
    assert plain.axes[0].get_xlabel() == "time (model time unit)" and plain.axes[0].get_xscale() == "linear"


def test_the_command_takes_the_display_unit_and_refuses_one_it_cannot_convert(small_run, tmp_path):
    from conftest import run_tool

    _write_heads(small_run / "heads.out", [(0, 0.0, H0), (3, 2.5, H1)])
    r = run_tool("plot", small_run, "-o", tmp_path / "png", "--display-time-unit", "min", "--drawdown",
                 "--drawdown-scale", "each")
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "png" / "drawdown_0001.png").stat().st_size > 0
    r = run_tool("plot", small_run, "-o", tmp_path / "png", "--time-unit", "month:d")
    assert r.returncode == 2
    assert r.stderr.strip() == ("aqx2d-plot: the model's time unit 'month': times convert between s, min, h, d, "
                                "wk, yr only")


@pytest.mark.parametrize("radial", [False, True])
def test_the_legend_stays_clear_of_the_axis_label_and_the_tick_labels(small_run, radial):
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    _write_heads(small_run / "heads.out", [(0, 0.0, H0), (3, 2.5, H1)])
    if radial:
        par = small_run / "run.par"
        par.write_text(par.read_text().replace("1.0 1 0", "1.0 1 1"))
    fig = _maps(small_run)["head_0001.png"]
    FigureCanvasAgg(fig)
    fig.canvas.draw()
    r = fig.canvas.get_renderer()
    ax = fig.axes[0]
    legend = ax.get_legend().get_window_extent(r)
    below = [ax.xaxis.label] + [t for t in ax.get_xticklabels() if t.get_text()]
    assert not any(t.get_window_extent(r).overlaps(legend) for t in below)
    assert legend.y1 < ax.xaxis.label.get_window_extent(r).y0  # under the label, within the figure
    assert legend.y0 >= 0.0


def test_fan_charts_take_the_units_of_the_maps(tmp_path, monkeypatch):
    from matplotlib.figure import Figure

    from aqx2d_tools.plots.ensemble_figures import fan_charts

    drawn = []
    monkeypatch.setattr(Figure, "savefig", lambda self, *a, **k: drawn.append(self))
    summary = [{"name": "w", "time": t, "count": 5, "p05": 9.0, "p50": 9.5, "p95": 10.0, "mean": 9.5, "std": 0.1}
               for t in (86400.0, 172800.0)]
    measured = pd.DataFrame({"name": ["w"], "time": [86400.0], "value": [9.4]})
    fan_charts(str(tmp_path), summary, measured, units=plot_units("ft", "s:d"))
    ax = drawn[0].axes[0]
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("time (d)", "head (ft)")
    assert list(ax.lines[0].get_xdata()) == [1.0, 2.0] and list(ax.lines[1].get_xdata()) == [1.0]
    drawn.clear()
    fan_charts(str(tmp_path), summary)
    assert drawn[0].axes[0].get_xlabel() == "time (model time unit)"  # units not given: none claimed
