"""The parameters file, the Latin hypercube draws, the realizations file and
how parameter values reach a model; no simulator runs here."""

import math

import numpy as np
import pytest
from scipy.stats import norm

from aqx2d_tools.errors import ToolError
from aqx2d_tools.model import Model
from aqx2d_tools.ensemble.parameters import (check_sampling, latin_hypercube, parse_parameters, read_parameters,
                                    read_realizations)
from aqx2d_tools.ensemble.realization import ParameterEditor, input_files, resolve

from synthetic import rectangle_model

K_SAND = '''
[[parameter]]
name = "k_sand"
set = "k"
zone = "sand"
value = 2e-3
lower = 1e-4
upper = 1e-2
transform = "log"
distribution = "loguniform"
'''


def table(**keys):
    """One [[parameter]] table with the keys given (strings quoted, the rest as TOML)."""
    lines = ["[[parameter]]"]
    for k, v in keys.items():
        lines.append(f'{k} = {v}')
    return "\n".join(lines) + "\n"


GOOD = dict(name='"p"', set='"k"', zone='1', value='1e-3')

# (case, TOML text, text the message must hold after 'p.toml: ')
BAD_FILES = [
    ("missing value", table(name='"p"', set='"k"', zone='1'), '[[parameter]] 1 ("p"), key "value": missing'),
    ("unknown set", table(**{**GOOD, "set": '"kz"'}), 'key "set": expected one of kx, ky, k, ss, dirichlet'),
    ("zone missing", table(name='"p"', set='"ss"', value='1e-4'), 'key "zone": missing; set = "ss" needs'),
    ("zone for a series", table(name='"p"', set='"dirichlet"', zone='1', group='"g"', value='1.0'),
     'key "zone": only for set = kx, ky, k, ss, sy or recharge, not "dirichlet"'),
    ("zone zero", table(**{**GOOD, "zone": '0'}), 'key "zone": zone numbers start at 1, found 0'),
    ("zone as a real", table(**{**GOOD, "zone": '1.5'}), 'key "zone": expected a zone number or name, found 1.5'),
    ("group and nodes", table(name='"p"', set='"neumann"', group='"g"', nodes='[3]', value='1.0'),
     'key "group": set = "neumann" needs either a group name or a list of nodes (not both)'),
    ("neither group nor nodes", table(name='"p"', set='"neumann"', value='1.0'), 'key "group": set = "neumann"'),
    ("node zero", table(name='"p"', set='"dirichlet"', nodes='[4, 0]', value='1.0'),
     'key "nodes": node numbers start at 1, found 0'),
    ("node twice", table(name='"p"', set='"dirichlet"', nodes='[4, 5, 4]', value='1.0'),
     'key "nodes": node 4 is listed twice'),
    ("nodes not numbers", table(name='"p"', set='"dirichlet"', nodes='["a"]', value='1.0'),
     'key "nodes": expected a non-empty array of node numbers'),
    ("group for head0", table(name='"p"', set='"head0"', group='"g"', value='0.0'),
     'key "group": only for set = dirichlet or neumann, not "head0"'),
    ("bounds reversed", table(**GOOD, lower='1e-2', upper='1e-4'), 'key "upper": 0.0001 is not above lower = 0.01'),
    ("value below lower", table(**GOOD, lower='1e-2'), 'key "value": 0.001 is below lower = 0.01'),
    ("value above upper", table(**GOOD, upper='1e-4'), 'key "value": 0.001 is above upper = 0.0001'),
    ("negative conductivity", table(**{**GOOD, "value": '-1e-3'}), 'key "value": a conductivity must be positive'),
    ("negative storage", table(name='"p"', set='"ss"', zone='1', value='-1e-5'),
     'key "value": a storage must not be negative'),
    ("log of a negative shift", table(name='"p"', set='"head0"', value='-1.0', transform='"log"'),
     'key "value": transform = "log" needs a positive value, found -1.0'),
    ("unknown transform", table(**GOOD, transform='"ln"'), 'key "transform": expected one of log, none, found the text "ln"'),
    ("loguniform from zero", table(**GOOD, lower='0.0', upper='1.0', distribution='"loguniform"'),
     'key "lower": distribution = "loguniform" needs a positive bound, found 0.0'),
    ("uniform without upper", table(**GOOD, lower='0.0', distribution='"uniform"'),
     'key "upper": missing; distribution = "uniform" draws between lower and upper'),
    ("normal without sd", table(**GOOD, distribution='"normal"', mean='1e-3'),
     'key "sd": missing; distribution = "normal" needs mean and sd'),
    ("sd not positive", table(**GOOD, distribution='"lognormal"', mean='-3.0', sd='0.0'), 'key "sd": must be positive'),
    ("mean with uniform", table(**GOOD, lower='0.0', upper='1.0', distribution='"uniform"', mean='0.5'),
     'key "mean": only for distribution = normal or lognormal'),
    ("unknown distribution", table(**GOOD, distribution='"gamma"'), 'key "distribution": expected one of uniform'),
    ("unknown key", table(**GOOD, lowr='1e-5'), 'key "lowr": unknown key'),
    ("boolean value", table(**{**GOOD, "value": 'true'}), 'key "value": expected a number, found the boolean true'),
    ("text value", table(**{**GOOD, "value": '"1e-3"'}), 'key "value": expected a number, found the text "1e-3"'),
    ("nan value", table(**{**GOOD, "value": 'nan'}), 'key "value": expected a finite number, found nan'),
    ("name missing", table(set='"k"', zone='1', value='1.0'), '[[parameter]] 1, key "name": missing'),
    ("name a number", table(**{**GOOD, "name": '3'}), '[[parameter]] 1, key "name": expected a text, found 3'),
    ("name of a column", table(**{**GOOD, "name": '"status"'}),
     'key "name": "status" is the name of a column of the tables written'),
    ("name with blanks", table(**{**GOOD, "name": '" p"'}), 'key "name": " p" is not a usable column name'),
    ("name twice", table(**GOOD) + table(**{**GOOD, "zone": '2'}),
     '[[parameter]] 2 ("p"), key "name": "p" is also the name of [[parameter]] 1'),
    ("second head0", table(name='"a"', set='"head0"', value='0.0') + table(name='"b"', set='"head0"', value='1.0'),
     '[[parameter]] 2 ("b"), key "set": a second head0 parameter (the first is "a")'),
    ("other top-level key", 'seed = 3\n' + table(**GOOD), 'key "seed": unknown; the file holds [[parameter]] tables only'),
    ("parameter not a table array", 'parameter = 3\n', 'key "parameter": write each parameter as a [[parameter]] table'),
    ("no table", 'title = "x"\n', 'key "title": unknown'),
    ("empty file", '', 'no [[parameter]] table'),
    ("not TOML", '[[parameter]]\nname = "p"\nvalue = 1e\n', 'not a valid TOML file: '),
]


@pytest.mark.parametrize("case, text, expected", BAD_FILES, ids=[c[0] for c in BAD_FILES])
def test_a_bad_parameters_file_names_the_table_and_the_key(case, text, expected):
    with pytest.raises(ToolError) as err:
        parse_parameters(text, "p.toml")
    assert str(err.value).startswith("p.toml: ")
    assert expected in str(err.value)


def test_a_parameters_file_reads_every_kind_with_its_defaults(tmp_path):
    text = K_SAND + '''
[[parameter]]
name = "s clay"
set = "ss"
zone = 2
value = 1e-4

[[parameter]]
name = "river"
set = "dirichlet"
group = "dirichlet_river"
value = 1.0
distribution = "normal"
mean = 1.0
sd = 0.02

[[parameter]]
name = "well"
set = "neumann"
nodes = [7, 3]
value = 1.5

[[parameter]]
name = "h0"
set = "head0"
value = -0.5
'''
    path = tmp_path / "p.toml"
    path.write_text(text, encoding="utf-8")
    ps = read_parameters(str(path))
    assert [(p.name, p.set, p.zone, p.group, p.nodes, p.value, p.transform, p.distribution) for p in ps] == [
        ("k_sand", "k", "sand", None, None, 2e-3, "log", "loguniform"),
        ("s clay", "ss", 2, None, None, 1e-4, "none", None),
        ("river", "dirichlet", None, "dirichlet_river", None, 1.0, "none", "normal"),
        ("well", "neumann", None, None, (7, 3), 1.5, "none", None),
        ("h0", "head0", None, None, None, -0.5, "none", None),
    ]
    assert ps[0].transformed(1e-3) == -3.0 and ps[0].untransformed(-2.0) == 0.01
    assert ps[0].transformed_bounds() == (-4.0, -2.0)
    assert ps[1].transformed_bounds() == (-math.inf, math.inf)
    with pytest.raises(ToolError, match=r'\[\[parameter\]\] 2 \("s clay"\), key "distribution": missing'):
        check_sampling(ps)


@pytest.mark.parametrize("content, expected", [
    (b"\xff\xfe[", "not a UTF-8 text file"),
    (None, "no such parameters file"),
])
def test_an_unreadable_parameters_file_is_refused(tmp_path, content, expected):
    path = tmp_path / "p.toml"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(ToolError, match=expected):
        read_parameters(str(path))


def _strata(u, n):
    """The stratum (0..n-1) of each probability; a Latin hypercube has one in each."""
    return np.sort(np.floor(np.asarray(u) * n).astype(int))


def test_latin_hypercube_draws_one_value_per_stratum_of_every_distribution():
    text = '''
[[parameter]]
name = "u"
set = "head0"
value = 0.5
lower = -2.0
upper = 3.0
distribution = "uniform"

[[parameter]]
name = "lu"
set = "k"
zone = 1
value = 1e-3
lower = 1e-5
upper = 1e-1
distribution = "loguniform"

[[parameter]]
name = "n"
set = "dirichlet"
nodes = [1]
value = 1.0
distribution = "normal"
mean = 1.0
sd = 0.1

[[parameter]]
name = "ln"
set = "k"
zone = 2
value = 1e-4
distribution = "lognormal"
mean = -4.0
sd = 0.5

[[parameter]]
name = "tn"
set = "neumann"
nodes = [1]
value = 1.0
lower = 0.9
upper = 1.3
distribution = "normal"
mean = 1.0
sd = 0.2
'''
    ps = parse_parameters(text, "p.toml")
    n = 40
    v = latin_hypercube(ps, n, seed=11)
    assert v.shape == (n, 5)
    everyone = np.arange(n)
    # each column mapped back to its probability through an independent formula
    assert np.array_equal(_strata((v[:, 0] + 2.0) / 5.0, n), everyone)
    assert np.array_equal(_strata((np.log10(v[:, 1]) + 5.0) / 4.0, n), everyone)
    assert np.array_equal(_strata(norm.cdf(v[:, 2], 1.0, 0.1), n), everyone)
    assert np.array_equal(_strata(norm.cdf(np.log10(v[:, 3]), -4.0, 0.5), n), everyone)
    a, b = norm.cdf(0.9, 1.0, 0.2), norm.cdf(1.3, 1.0, 0.2)
    assert np.all((v[:, 4] >= 0.9) & (v[:, 4] <= 1.3))
    assert np.array_equal(_strata((norm.cdf(v[:, 4], 1.0, 0.2) - a) / (b - a), n), everyone)
    # the same seed draws the same realizations, another seed others
    assert np.array_equal(latin_hypercube(ps, n, seed=11), v)
    assert not np.array_equal(latin_hypercube(ps, n, seed=12), v)


@pytest.mark.parametrize("lower, upper", [(2e-5, 3e-4), (1e-7, 7e-5), (3e-4, 7e-3)])
def test_lognormal_draws_stay_within_their_bounds_and_fill_every_stratum_between(lower, upper):
    # bounds that are no powers of ten: 10 ** log10(bound) need not give the bound back
    text = f"""
[[parameter]]
name = "ln"
set = "k"
zone = 1
value = {lower!r}
lower = {lower!r}
upper = {upper!r}
distribution = "lognormal"
mean = -4.0
sd = 1.5
"""
    n = 400
    v = latin_hypercube(parse_parameters(text, "p.toml"), n, seed=5)[:, 0]
    assert v.min() >= lower and v.max() <= upper
    a, b = norm.cdf(math.log10(lower), -4.0, 1.5), norm.cdf(math.log10(upper), -4.0, 1.5)
    assert np.array_equal(_strata((norm.cdf(np.log10(v), -4.0, 1.5) - a) / (b - a), n), np.arange(n))


def test_a_realizations_file_reads_back_the_values_and_numbers(tmp_path):
    ps = parse_parameters(K_SAND + table(name='"h0"', set='"head0"', value='0.0'), "p.toml")
    path = tmp_path / "r.csv"
    path.write_text("realization,status,exit,message,h0,k_sand\n"
                    "7,ok,0,,0.25,0.0012345678901234567\n"
                    "3,failed,2,\"aqx2d: unit 9, line 4\",-1e-3,2e-3\n", encoding="utf-8")
    numbers, values = read_realizations(str(path), ps)
    assert numbers == [7, 3]
    assert values.tolist() == [[0.0012345678901234567, 0.25], [2e-3, -1e-3]]
    path.write_text("k_sand,h0\n1e-3,0\n\n2e-3,1\n", encoding="utf-8")
    assert read_realizations(str(path), ps)[0] == [1, 2]


@pytest.mark.parametrize("text, expected", [
    ("h0\n1\n", 'line 1: no column for parameter "k_sand"'),
    ("k_sand,h0,seed\n1e-3,0,4\n", 'line 1: column "seed" is not a parameter'),
    ("k_sand,h0\n1e-3,zero\n", 'line 2: "zero" in column "h0" is not a number'),
    ("k_sand,h0\ninf,0\n", 'line 2: "inf" in column "k_sand" is not a finite number'),
    ("k_sand,h0\n-1e-3,0\n", 'line 2: column "k_sand": a conductivity must be positive'),
    ("k_sand,h0\n1e-3\n", "line 2: 1 fields, the header has 2"),
    ("realization,k_sand,h0\n1,1e-3,0\n1,2e-3,0\n", "line 3: realization 1 appears twice"),
    ("realization,k_sand,h0\nx,1e-3,0\n", 'line 2: realization "x" is not a whole number'),
    ("realization,k_sand,h0\n0,1e-3,0\n", "line 2: realization 0; numbers start at 1"),
    ("k_sand,h0\n", "no realization below the header"),
    ("", "empty; expected a header line"),
])
def test_a_bad_realizations_file_is_refused_with_its_line(tmp_path, text, expected):
    ps = parse_parameters(K_SAND + table(name='"h0"', set='"head0"', value='0.0'), "p.toml")
    path = tmp_path / "r.csv"
    path.write_text(text, encoding="utf-8")
    with pytest.raises(ToolError) as err:
        read_realizations(str(path), ps)
    assert expected in str(err.value)


@pytest.fixture
def model():
    return rectangle_model(nx=7, ny=5)


@pytest.mark.parametrize("text, expected", [
    (table(name='"p"', set='"k"', zone='"gravel"', value='1.0'),
     '[[parameter]] 1 ("p"), key "zone": zone \'gravel\': no zone of that name; the named zones are sand, clay, silt'),
    (table(name='"p"', set='"kx"', zone='4', value='1.0'), 'key "zone": zone 4: outside 1..NZONE = 3'),
    (table(name='"p"', set='"dirichlet"', group='"river"', value='1.0'),
     'key "group": no dirichlet group named "river" (the dirichlet groups are dirichlet_river)'),
    (table(name='"p"', set='"dirichlet"', group='"neumann_well"', value='1.0'),
     'key "group": "neumann_well" is a neumann group, not a dirichlet one'),
    (table(name='"p"', set='"neumann"', nodes='[2]', value='1.0'),
     'key "nodes": node 2 is not in the neumann node list of the model'),
    (table(name='"a"', set='"k"', zone='"clay"', value='1.0') + table(name='"b"', set='"ky"', zone='2', value='1.0'),
     '[[parameter]] 2 ("b"), key "zone": ky of zone 2 is also set by [[parameter]] 1 ("a")'),
])
def test_parameters_that_do_not_fit_the_model_name_the_table_and_the_key(model, text, expected):
    with pytest.raises(ToolError) as err:
        resolve(parse_parameters(text, "p.toml"), model)
    assert expected in str(err.value)


def test_a_zone_name_needs_a_names_file(model):
    model.zone_names, model.groups = {}, []
    with pytest.raises(ToolError, match='key "zone": "clay" is a zone name, but .* has no names file'):
        resolve(parse_parameters(table(name='"p"', set='"k"', zone='"clay"', value='1.0'), "p.toml"), model)


EVERY_KIND = (table(name='"kc"', set='"k"', zone='"clay"', value='1.0')
              + table(name='"kxs"', set='"kx"', zone='1', value='1.0')
              + table(name='"ss3"', set='"ss"', zone='"silt"', value='1.0')
              + table(name='"river"', set='"dirichlet"', group='"dirichlet_river"', value='1.0')
              + table(name='"some"', set='"dirichlet"', nodes='[15, 1]', value='1.0')
              + table(name='"h0"', set='"head0"', value='0.0'))


def test_values_are_applied_as_the_model_editing_does_it(model, tmp_path):
    ps = parse_parameters(EVERY_KIND, "p.toml")
    ed = ParameterEditor.for_model(model, ps)
    values = [3e-5, 7e-3, 1.5e-4, 1.1, 0.5, -0.25]
    m = ed.edited(values)
    # the independent way: Model's own editing methods on a copy
    ref = model.copy()
    ref.set_zone("clay", kx=3e-5, ky=3e-5)
    ref.set_zone(1, kx=7e-3)
    ref.set_zone(3, ss=1.5e-4)
    ref.scale_series("dirichlet", 1.1, group="dirichlet_river")
    ref.scale_series("dirichlet", 0.5, nodes=[15, 1])
    ref.set_initial_heads(10.0 - 0.25)
    for name in ("kx", "ky", "ss", "initial_heads"):
        assert np.array_equal(getattr(m, name), getattr(ref, name)), name
    assert np.array_equal(m.dirichlet.values, ref.dirichlet.values)
    assert m.heads_flags == ref.heads_flags == (0, 0)
    # the base model is left as it was
    assert model.kx[1] == 1e-4 and model.dirichlet.values[0, 0] == 10.0 and model.initial_heads[0] == 10.0
    # only the files the parameters touch are written, and they read back to the same doubles
    files = ed.files_of(m)
    assert sorted(files) == [9, 11, 12]
    all_files = input_files(ref)
    all_files.update(files)
    model.write(tmp_path / "m")
    names = {5: "run.par", 8: "mesh.grd", 9: "dirichlet.bc", 10: "neumann.bc", 11: "zones.mat",
             12: "heads.ini", 13: "thickness.dat"}
    for unit, data in all_files.items():
        (tmp_path / "m" / names[unit]).write_bytes(data)
    back = Model.read(tmp_path / "m")
    for name in ("kx", "ky", "ss", "initial_heads"):
        assert np.array_equal(getattr(back, name), getattr(ref, name)), name
    assert np.array_equal(back.dirichlet.values, ref.dirichlet.values)


def test_a_shift_of_per_node_heads_and_a_value_the_model_refuses(model):
    model.set_initial_heads(np.linspace(9.0, 11.0, model.n))
    ps = parse_parameters(EVERY_KIND, "p.toml")
    ed = ParameterEditor.for_model(model, ps)
    m = ed.edited([1e-4, 1e-3, 1e-4, 1.0, 1.0, 0.5])
    assert np.array_equal(m.initial_heads, np.linspace(9.0, 11.0, model.n) + 0.5)
    with pytest.raises(ToolError, match=r"kc = -1e-05: zone 2 kx = -1e-05: must be positive"):
        ed.edited([-1e-5, 1e-3, 1e-4, 1.0, 1.0, 0.5])
