"""Models through the simulator: a written model runs to the same outputs as
the original, the reader refuses what the simulator refuses, run() and its
results, and the step schedule against the step logs of real runs."""

import math
import re
import shutil
import subprocess
import time

import numpy as np
import pytest

from aqx2d_tools import Model, RunError, ToolError, run
from aqx2d_tools.formats.file_list import read_file_list
from aqx2d_tools.model.steps import step_schedule
from conftest import PACKAGE_ROOT, aqx2d_binary_or_skip
from modeldirs import grid_mesh, square_model, write_dir

EXAMPLES = PACKAGE_ROOT.parent / "examples"
OUTPUT_UNITS = (6, 15, 21, 36, 40, 41, 42, 51, 52, 4)


@pytest.fixture
def exe(monkeypatch):
    monkeypatch.delenv("FORT4", raising=False)
    return aqx2d_binary_or_skip()


def _simulate(directory, exe):
    r = subprocess.run([exe], cwd=directory, capture_output=True, text=True, timeout=300)
    return r.returncode, r.stderr


def _outputs(directory):
    """Every output file of a run, without the CPU figures."""
    fs = read_file_list(str(directory))
    out = {}
    for unit in OUTPUT_UNITS:
        with open(fs.path(unit), "rb") as f:
            lines = f.read().decode("latin-1").split("\n")
        out[unit] = [ln for ln in lines if "CPU" not in ln and "SECONDS" not in ln]
    return out


def _unusual_model():
    """A model whose text uses every free-format form the simulator accepts."""
    bom = "\xef\xbb\xbf"
    tris, coords = grid_mesh(4, 3, dx=0.5, dy=0.25, zone_of=lambda i, j: 1 if i < 2 else 2)
    tri_text = ", ".join(" ".join(map(str, t)) for t in tris[:6]) + "\n" + \
        "\n".join("\t".join(map(str, t)) for t in tris[6:]) + "   the rest of the triangles\n"
    xy = [v for p in coords for v in p]
    coord_text = "2*0.0 " + " ".join(f"{v}D0" if k % 3 else f"{v:.2E}" for k, v in enumerate(xy[2:])) + "\n"
    return {
        "params.dat": (bom + "2 , echo everything\r\n1.0D0,1 , 0\r\n200\t1.0E-12\r\n0.1,0.5,\r\n"
                       "2.0D0 first step, largest, end\r\n,1.5 / DTMAGA null\r\n4 3\r\n0.3, 0.9\r\n"
                       "1.5  output times\r\n2\r\n5 12\r\n"),
        "mesh.dat": "2\t4\n12,12 N NT\n" + tri_text + coord_text,
        "dirichlet.dat": "3\n1,5\t9\n0.0\n3*10.0\n1.0\n10.0 2*9.5\n1.8\n,,9.0\n2.5\n9*8.0\n7.0\nnever read\n",
        "neumann.dat": "1\n12\n0.0D0\n-1.0D-3\n1.0E10\nafter the end marker\n",
        "zones.dat": "1.0e-3 , 1.0E-3 , 1D-4   zone 1\r\n5.0D-4\t5.0D-4\t2.0e-4\r\n",
        "heads.dat": "1 1\r\n4*10.0, 4*9.5\r\n9.0 9.0 2*8.5 the last four\r\n",
        "thickness.dat": bom + "1 1\n6*2.5 6*3.0D0\n",
    }


MODELS = [("example " + p.name, lambda p=p: p) for p in sorted(EXAMPLES.iterdir()) if (p / "aqx2d.fnames").exists()]


@pytest.mark.parametrize("name, source", MODELS + [("unusual forms", None)],
                         ids=[n for n, _ in MODELS] + ["unusual forms"])
def test_a_written_model_runs_to_the_same_outputs_as_the_original(exe, tmp_path, name, source):
    original = tmp_path / "original"
    if source is None:
        write_dir(original, _unusual_model())
    else:
        shutil.copytree(source(), original)
    assert _simulate(original, exe)[0] == 0
    model = Model.read(original)
    model.write(tmp_path / "copy")
    status, err = _simulate(tmp_path / "copy", exe)
    assert status == 0, err
    a, b = _outputs(original), _outputs(tmp_path / "copy")
    for unit in OUTPUT_UNITS:
        assert a[unit] == b[unit], f"unit {unit} differs"
    assert len(a[40]) > 3  # the comparison saw results
    # and the copy reads back as the same model
    again = Model.read(tmp_path / "copy")
    for field in ("initial_heads", "thickness", "kx", "ss"):
        assert np.array_equal(getattr(again, field), getattr(model, field))
    assert np.array_equal(again.dirichlet.values, model.dirichlet.values)


def test_the_unusual_forms_read_as_written(tmp_path):
    m = Model.read(write_dir(tmp_path / "m", _unusual_model()))
    p = m.params
    assert (p.iprt1, p.tetaf, p.deltat, p.dtmax, p.tmax, p.dtmaga, p.dtmagm) == (2, 1.0, 0.1, 0.5, 2.0, 0.0, 1.5)
    assert p.output_times.tolist() == [0.3, 0.9, 1.5] and p.output_nodes.tolist() == [5, 12]
    assert m.initial_heads.tolist() == [10.0] * 4 + [9.5] * 4 + [9.0, 9.0, 8.5, 8.5]
    assert m.thickness.tolist() == [2.5] * 6 + [3.0] * 6 and m.thickness_flags == (1, 1)
    assert m.mesh.x[:4].tolist() == [0.0, 0.5, 1.0, 1.5] and m.mesh.y[-1] == 0.5
    assert m.dirichlet.times.tolist() == [0.0, 1.0, 1.8, 2.5]
    assert m.dirichlet.values[2].tolist() == [10.0, 9.5, 9.0]  # nulls keep the record before
    assert m.dirichlet.tail == "7.0\nnever read\n"
    assert m.neumann.values.tolist() == [[-1e-3]] and m.neumann.tail.startswith("1.0E10\n")


# Broken inputs: the simulator stops with status 2 naming the line, what it
# expected and what it found; Model.read names the same.
BROKEN = [
    ("mesh.dat", "1 4\n4 2\n1 2 3 1\n1 3 4 1\n0 0 2 0\n2 abc 0 2\n"),
    ("zones.dat", "1.0, 1.0\n"),
    ("heads.dat", "1 0\n0*5 1 2 3\n"),
    ("dirichlet.dat", "1\n1\n0.0\n1\r2\n"),
    ("params.dat", "1.5\n"),
    ("thickness.dat", "0 0\n1e400\n"),
    ("neumann.dat", "1\n3\n0.0\n-1.0 /\n2*\n,\n0.5\nx\n"),
]


@pytest.mark.parametrize("name, text", BROKEN, ids=[n for n, _ in BROKEN])
def test_model_read_refuses_what_the_simulator_refuses_at_the_same_line_and_text(exe, tmp_path, name, text):
    files = square_model(tmax=3.0)
    files[name] = text
    d = write_dir(tmp_path / "m", files)
    status, err = _simulate(d, exe)
    assert status == 2, err
    theirs = re.search(r"\((\S+)\) line (\d+): (.*?)(?:, found \"(.*)\")?$", err.strip().splitlines()[-1])
    assert theirs and theirs.group(1) == name, err
    with pytest.raises(ToolError) as caught:
        Model.read(d)
    ours = str(caught.value)
    assert f"{name}, line {theirs.group(2)}: " in ours, (err, ours)
    if theirs.group(4) is not None:
        assert ours.startswith(f"{ours.split(': ')[0]}: {theirs.group(3)} (") and \
            ours.endswith(f'found "{theirs.group(4)}"'), (err, ours)
    else:
        assert "end of file" in theirs.group(3) and "the file ends" in ours


# ---------------------------------------------------------------------------
# run() and its result


def test_run_of_a_model_gives_its_levels_at_their_exact_times_and_its_logs(exe, tmp_path):
    model = Model.read(write_dir(tmp_path / "m", square_model(deltat=0.25, dtmax=1.0, tmax=2.0, dtmagm=2.0,
                                                               times=(0.5,), iprt=4)))
    result = run(model, workdir=tmp_path / "work", timeout=300)
    assert result.status == 0 and result.converged and (tmp_path / "work" / "heads.out").exists()
    # steps end at 0.25, 0.75, 1.75 (0.25 + 0.5 + 1.0) and 2.0; 0.5 is reached by step 2
    assert result.schedule.time.tolist() == [0.25, 0.75, 1.75, 2.0]
    assert result.steps.tolist() == [0, 2, 4] and result.times.tolist() == [0.0, 0.75, 2.0]
    assert result.heads.shape == (3, 4) and result.heads[0].tolist() == [10.0] * 4
    assert result.heads[-1, 0] == 10.0 and result.heads[-1, 2] < 10.0  # held at node 1, drawn down at node 3
    assert result.nodal_velocities.shape == (3, 4, 2) and result.element_velocities.shape == (3, 2, 2)
    assert result.element_heads.shape == (3, 2)
    lv = result.levels[1]
    assert (lv.step, lv.time) == (2, 0.75) and np.array_equal(lv.heads, result.heads[1])
    assert result.balance["nstep"].tolist() == [1, 2, 3, 4] and result.step_log["deltat"].tolist() == [0.25, 0.5, 1.0, 0.25]
    f = result.fluxes
    assert f["time"].tolist() == [0.25, 0.75, 1.75, 2.0] and (f["neumann_outflow"] == -1.0).all()
    assert np.allclose(f["dirichlet_inflow"] + f["dirichlet_outflow"], f["dirichlet_flux"], rtol=1e-5)


def _script(tmp_path, body):
    path = tmp_path / "fake-aqx2d"
    path.write_text("#!/bin/sh\n" + body + "\n")
    path.chmod(0o755)
    return str(path)


def test_run_raises_on_a_model_error_and_on_an_input_error_with_the_simulators_message(exe, tmp_path):
    files = square_model()
    files["mesh.dat"] = "1 3\n4 2\n1 2 3 1\n1 3 4 1\n0 0 2 0 2 2 0 2\n"  # N1 too small for node 1
    with pytest.raises(RunError) as err:
        run(write_dir(tmp_path / "one", files), timeout=300)
    assert err.value.status == 1 and "status 1: aqx2d:" in str(err.value)
    files["mesh.dat"] = "1 4\n4 2\n1 2 3 1\n1 3 4 1\n0 0 2 0 2 x 0 2\n"
    with pytest.raises(RunError) as err:
        run(write_dir(tmp_path / "two", files), timeout=300)
    assert err.value.status == 2 and 'line 5: expected a real number, found "x"' in str(err.value)


def test_status_3_is_a_result_that_did_not_converge(tmp_path):
    d = write_dir(tmp_path / "m", square_model())
    fake = _script(tmp_path, "echo 'aqx2d: 2 of 3 solves reached ITMXCG iterations' >&2\nexit 3")
    result = run(d, exe=fake, timeout=300)
    assert result.status == 3 and result.converged is False
    assert result.message == "aqx2d: 2 of 3 solves reached ITMXCG iterations"


def test_a_run_past_its_timeout_is_stopped_and_raises(tmp_path):
    d = write_dir(tmp_path / "m", square_model())
    fake = _script(tmp_path, "exec sleep 30")
    start = time.monotonic()
    with pytest.raises(RunError, match="did not end within 0.5 s"):
        run(d, exe=fake, timeout=0.5)
    assert time.monotonic() - start < 20


def test_the_simulator_is_found_from_the_argument_the_environment_or_path(tmp_path, monkeypatch):
    d = write_dir(tmp_path / "m", square_model())
    fake = _script(tmp_path, "exit 0")
    monkeypatch.setenv("AQX2D", fake)
    assert run(d, timeout=300).status == 0
    monkeypatch.delenv("AQX2D")
    monkeypatch.setenv("PATH", str(tmp_path / "nowhere"))
    with pytest.raises(ToolError, match="no simulator"):
        run(d)
    with pytest.raises(ToolError, match="not an executable file"):
        run(d, exe=str(tmp_path / "m" / "mesh.dat"))


# ---------------------------------------------------------------------------
# The step schedule against the step logs of real runs

SCHEDULES = [
    # (what it shows, DELTAT, DTMAX, TMAX, DTMAGA, DTMAGM)
    ("growth, then the last step clipped to end at TMAX", 0.1, 10.0, 5.0, 0.0, 1.5),
    ("growth clipped to DTMAX", 0.1, 0.3, 2.0, 0.0, 2.0),
    ("first step larger than DTMAX", 5.0, 0.5, 2.0, 0.0, 1.0),
    ("additive growth", 0.1, 1.0, 1.0, 0.05, 1.0),
    ("constant steps shortened at TMAX", 0.3, 0.3, 1.0, 0.0, 1.0),
    ("a step ending within 0.001 of its size below TMAX is the last", 0.3, 0.3, 0.9000001, 0.0, 1.0),
    ("a step ending within 0.001 of its size above TMAX is the last", 0.1, 0.1, 0.29999, 0.0, 1.0),
    ("steady state", 1.0e10, 1.0, 7.0, 0.0, 1.2),
]


@pytest.mark.parametrize("what, deltat, dtmax, tmax, dtmaga, dtmagm", SCHEDULES, ids=[s[0] for s in SCHEDULES])
def test_step_schedule_is_the_step_log_of_the_run(exe, tmp_path, what, deltat, dtmax, tmax, dtmaga, dtmagm):
    d = write_dir(tmp_path / "m", square_model(deltat=deltat, dtmax=dtmax, tmax=tmax, dtmaga=dtmaga, dtmagm=dtmagm))
    schedule = Model.read(d).schedule()
    assert _simulate(d, exe)[0] == 0
    logged = (d / "steps.out").read_text().splitlines()
    expected = [f"      PASSO TEMPORALE N. {n:5d}    DELTAT = {dt:12.4E}    TEMPO = {t:12.4E}"
                for n, dt, t in zip(schedule.nstep, schedule.deltat, schedule.time)]
    assert logged == expected


# Runs with stress periods (aqx2d.ext: periods yes): the Neumann series'
# record times and the output times cut the steps.
PERIOD_SCHEDULES = [
    # (what it shows, DELTAT, DTMAX, TMAX, DTMAGA, DTMAGM, Neumann record times, output times)
    ("growth goes on after the cuts", 0.1, 10.0, 5.0, 0.0, 1.5, (0.0, 0.35, 1.0, 1.0, 2.2), (0.5, 1.7)),
    ("constant steps cut by an output time", 0.3, 0.3, 2.0, 0.0, 1.0, (0.0,), (0.45,)),
    ("a first step larger than a record time", 1.0, 1.0, 3.0, 0.0, 1.0, (0.0, 0.25, 2.5), ()),
    # steps of 0.25 end at 0.75; an output time 0.8e-9 of a step above it
    # stretches that step, one 1.2e-9 above it is a cut of the next step
    ("a remainder below 1e-9 of the step is merged", 0.25, 0.25, 1.5, 0.0, 1.0, (0.0,), (0.75 + 0.2e-9,)),
    ("a remainder above 1e-9 of the step is a step", 0.25, 0.25, 1.5, 0.0, 1.0, (0.0,), (0.75 + 0.3e-9,)),
    ("cut times closer than 1e-9 of the step end the step at the later", 0.2, 0.5, 2.0, 0.0, 1.3,
     (0.0, 0.9, 0.9 + 1e-11, 1.4), (0.9 - 1e-12,)),
    ("additive growth, a cut just before TMAX leaves a short last step", 0.1, 1.0, 3.0, 0.1, 1.0, (0.0, 2.9995), ()),
]


def _period_model(deltat, dtmax, tmax, dtmaga, dtmagm, record_times, output_times):
    files = square_model(deltat=deltat, dtmax=dtmax, tmax=tmax, dtmaga=dtmaga, dtmagm=dtmagm, times=output_times)
    files["neumann.dat"] = "1\n3\n" + "".join(f"{t!r}\n{-1.0 - k:.1f}\n" for k, t in enumerate(record_times))
    files["aqx2d.ext"] = "periods yes\n"
    return files


def _step_log_lines(schedule):
    return [f"      PASSO TEMPORALE N. {n:5d}    DELTAT = {dt:12.4E}    TEMPO = {t:12.4E}"
            for n, dt, t in zip(schedule.nstep, schedule.deltat, schedule.time)]


@pytest.mark.parametrize("what, deltat, dtmax, tmax, dtmaga, dtmagm, records, outputs", PERIOD_SCHEDULES,
                         ids=[s[0] for s in PERIOD_SCHEDULES])
def test_stress_period_schedule_is_the_step_log_of_the_run(exe, tmp_path, what, deltat, dtmax, tmax, dtmaga,
                                                           dtmagm, records, outputs):
    d = write_dir(tmp_path / "m", _period_model(deltat, dtmax, tmax, dtmaga, dtmagm, records, outputs))
    model = Model.read(d)
    schedule = model.schedule(stress_periods=True)
    assert _simulate(d, exe)[0] == 0
    assert (d / "steps.out").read_text().splitlines() == _step_log_lines(schedule)
    # every cut time below TMAX is a step's time, or merged into one less than 1e-9 of a step after it
    times = schedule.time.tolist()
    for t in list(records) + list(outputs):
        if 0.0 < t < tmax:
            assert any(0.0 <= u - t < 1e-9 * dtmax for u in times), t


def test_stress_period_schedule_against_hand_worked_steps():
    # doubling from 0.1: 0.1, 0.2 (to 0.3); 0.4 would pass 0.5: cut to 0.2; the
    # next grows from 0.4 to 0.8 and is cut at 0.55; the next grows to 1.6 and
    # passes TMAX = 2: clipped there
    s = step_schedule(0.1, 10.0, 2.0, 0.0, 2.0, cut_times=[[0.0, 0.5, 0.55]])
    assert s.time.tolist() == [0.1, 0.1 + 0.2, 0.5, 0.55, 2.0]
    assert s.deltat.tolist() == [0.1, 0.2, 0.5 - (0.1 + 0.2), 0.55 - 0.5, 2.0 - 0.55]
    # without cut times: the plain schedule, 0.8 clipped to end at TMAX
    plain = step_schedule(0.1, 10.0, 2.0, 0.0, 2.0)
    assert plain.time.tolist() == [0.1, 0.1 + 0.2, 0.1 + 0.2 + 0.4, 0.1 + 0.2 + 0.4 + 0.8, 2.0]


@pytest.mark.parametrize("case", [SCHEDULES[0], SCHEDULES[3], SCHEDULES[5]], ids=lambda s: s[0])
def test_step_times_are_the_simulators_doubles(exe, tmp_path, case):
    # An output time equal to a step's time is written at that step; the next
    # double above it only at the following step: so the times are bit for bit.
    _, deltat, dtmax, tmax, dtmaga, dtmagm = case
    d = write_dir(tmp_path / "m", square_model(deltat=deltat, dtmax=dtmax, tmax=tmax, dtmaga=dtmaga, dtmagm=dtmagm))
    model = Model.read(d)
    s = model.schedule()
    picks = sorted({1, len(s) // 2, len(s) - 1})
    for shift, written in ((lambda t: t, picks), (lambda t: math.nextafter(t, math.inf), [k + 1 for k in picks])):
        model.set_output_times([shift(s.time_of_step(k)) for k in picks])
        result = run(model, workdir=tmp_path / f"w{written[0]}", timeout=300)
        headers = [int(ln[:6]) for ln in (tmp_path / f"w{written[0]}" / "heads.out").read_text().splitlines()
                   if ln.endswith("NSTEP   TIME")]
        assert headers == [0] + written + [len(s)]
        assert result.steps.tolist() == sorted(set([0] + written + [len(s)]))


def test_a_file_list_without_a_step_log_name_logs_in_the_run_directory(exe, small_run, tmp_path, monkeypatch):
    monkeypatch.setenv("FORT4", str(tmp_path / "shared.log"))  # parallel runs must not share it
    model = Model.read(small_run)  # flag 1: sixteen names, no step log named
    result = run(model, workdir=tmp_path / "work", timeout=300)
    assert (tmp_path / "work" / "fort.4").exists() and not (tmp_path / "shared.log").exists()
    assert result.step_log["nstep"].tolist() == list(range(1, len(result.schedule) + 1))
