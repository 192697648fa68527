"""The toolkit's layout, read from the modules' own imports: the library
imports nothing from the commands, no module imports another in a cycle,
imports wait inside functions only for the slow optional modules, and every
command runs by its module path, its old path and its entry point."""

import ast
import subprocess
import sys
import tomllib
from pathlib import Path

import pytest

import aqx2d_tools

PACKAGE = Path(aqx2d_tools.__file__).resolve().parent
PYPROJECT = PACKAGE.parent / "pyproject.toml"
COMMANDS = ("mesh", "vtk", "plot", "obs", "ensemble", "calibrate", "ies", "sensitivity")
# The paths scripts run the commands by (``python -m aqx2d_tools.mesh``): they only start the command.
ENTRY_PATHS = {"aqx2d_tools.mesh", "aqx2d_tools.vtk", "aqx2d_tools.plot", "aqx2d_tools.obs", "aqx2d_tools.calibrate",
               "aqx2d_tools.ensemble.__main__"}
# Modules slow enough to import that they wait inside the functions that use them.
SLOW = ("matplotlib", "dask", "distributed", "pandas", "scipy.stats")


def _name(path: Path) -> str:
    parts = list(path.relative_to(PACKAGE.parent).with_suffix("").parts)
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


MODULES = {_name(p): p for p in sorted(PACKAGE.rglob("*.py"))}


def _is_package(name: str) -> bool:
    return MODULES[name].name == "__init__.py"


def _run_time_imports(tree: ast.Module):
    """Every import statement but those under ``if TYPE_CHECKING:``, which never run."""
    skip = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.If) and isinstance(node.test, ast.Name) and node.test.id == "TYPE_CHECKING":
            skip.update(id(sub) for stmt in node.body for sub in ast.walk(stmt))
    return [n for n in ast.walk(tree) if isinstance(n, (ast.Import, ast.ImportFrom)) and id(n) not in skip]


def _imported(name: str) -> set:
    """The toolkit's modules that module `name` imports by its own statements."""
    tree = ast.parse(MODULES[name].read_text())
    package = name if _is_package(name) else name.rpartition(".")[0]
    found = set()
    for node in _run_time_imports(tree):
        if isinstance(node, ast.Import):
            targets = [a.name for a in node.names]
        else:
            base = node.module or ""
            if node.level:
                anchor = package.split(".")
                anchor = anchor[:len(anchor) - (node.level - 1)]
                base = ".".join(anchor + ([base] if base else []))
            # `from P import m` imports the module P.m when there is one, else names of P
            targets = [f"{base}.{a.name}" if f"{base}.{a.name}" in MODULES else base for a in node.names]
        found.update(t for t in targets if t in MODULES and t != name)
    return found


GRAPH = {name: _imported(name) for name in MODULES}


def test_the_import_graph_is_read_from_the_modules():
    # the reading itself: relative imports of both kinds land on the right modules
    assert "aqx2d_tools.formats.results" in GRAPH["aqx2d_tools.runs.runner"]  # from ..formats.results import
    assert "aqx2d_tools.runs.observations" in GRAPH["aqx2d_tools.commands.obs"]  # from ..runs import observations
    assert "aqx2d_tools.model.data" in GRAPH["aqx2d_tools.model.model"]  # from .data import
    assert "aqx2d_tools.model.model" not in GRAPH["aqx2d_tools.formats.model_input"]  # only for annotations


def test_the_library_imports_nothing_from_the_commands():
    offenders = {name: sorted(t for t in targets if t.startswith("aqx2d_tools.commands"))
                 for name, targets in GRAPH.items()
                 if not name.startswith("aqx2d_tools.commands") and name not in ENTRY_PATHS}
    assert {k: v for k, v in offenders.items() if v} == {}


def test_no_module_imports_another_in_a_cycle():
    state, cycles = {}, []

    def visit(name, path):
        state[name] = "open"
        for target in sorted(GRAPH[name]):
            if state.get(target) == "open":
                cycles.append(path[path.index(target):] + [target])
            elif target not in state:
                visit(target, path + [target])
        state[name] = "done"

    for name in sorted(GRAPH):
        if name not in state:
            visit(name, [name])
    assert cycles == []


def test_imports_wait_inside_functions_only_for_the_slow_modules_and_say_why():
    wrong, unexplained = [], []
    for name, path in MODULES.items():
        lines = path.read_text().split("\n")
        tree = ast.parse("\n".join(lines))
        for fn in ast.walk(tree):
            if not isinstance(fn, (ast.FunctionDef, ast.AsyncFunctionDef)):
                continue
            inner = sorted((n for n in ast.walk(fn) if isinstance(n, (ast.Import, ast.ImportFrom))),
                           key=lambda n: n.lineno)
            for node in inner:
                module = node.names[0].name if isinstance(node, ast.Import) else "." * node.level + (node.module or "")
                if not any(module == s or module.startswith(s + ".") for s in SLOW):
                    wrong.append(f"{name}:{node.lineno} {module}")
            if inner and "waits until" not in lines[inner[0].lineno - 2]:
                unexplained.append(f"{name}:{inner[0].lineno}")
    assert wrong == [] and unexplained == []


def _help(module):
    return subprocess.run([sys.executable, "-m", module, "--help"], capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("command", COMMANDS)
def test_every_command_runs_by_its_module_path_and_its_entry_point_names_it(command):
    entry = tomllib.loads(PYPROJECT.read_text())["project"]["scripts"][f"aqx2d-{command}"]
    assert entry == f"aqx2d_tools.commands.{command}:main"
    new = _help(f"aqx2d_tools.commands.{command}")
    assert new.returncode == 0 and new.stdout.startswith(f"usage: aqx2d-{command} ")
    old_path = f"aqx2d_tools.{command}"
    if old_path in ENTRY_PATHS or f"{old_path}.__main__" in ENTRY_PATHS:
        old = _help(old_path)
        assert (old.returncode, old.stdout, old.stderr) == (new.returncode, new.stdout, new.stderr)


# The module paths and names the READMEs import, and the modules they now live in.
PUBLIC = [
    ("aqx2d_tools", ["Model", "run", "RunResult", "RunError", "ToolError", "load_results"], None),
    ("aqx2d_tools.errors", ["ToolError"], "aqx2d_tools.errors"),
    ("aqx2d_tools.model", ["Model"], "aqx2d_tools.model"),
    ("aqx2d_tools.runner", ["find_executable", "run", "load_results"], "aqx2d_tools.runs.runner"),
    ("aqx2d_tools.observations", ["extract", "observe", "output_times_for", "read_wells", "requests", "summary"],
     "aqx2d_tools.runs.observations"),
    ("aqx2d_tools.figures", ["PlotSettings", "make_plots"], "aqx2d_tools.plots.figures"),
    ("aqx2d_tools.hydrographs", ["plot_observations"], "aqx2d_tools.plots.hydrographs"),
    ("aqx2d_tools.gmsh_model", ["MeshSettings", "make_model"], "aqx2d_tools.model.gmsh"),
    ("aqx2d_tools.vtu_series", ["VtkSettings", "convert"], "aqx2d_tools.runs.vtu_series"),
    ("aqx2d_tools.results", ["read_listing_balance", "percent_discrepancy"], "aqx2d_tools.formats.results"),
]


@pytest.mark.parametrize("path, names, home", PUBLIC)
def test_the_paths_scripts_import_keep_their_names(path, names, home):
    module = __import__(path, fromlist=names)
    assert all(hasattr(module, n) for n in names)
    if home is not None:
        assert module is sys.modules[home]  # the old path is the module itself, not a copy of some names


def test_the_package_docstring_and_the_readme_list_every_command():
    scripts = tomllib.loads(PYPROJECT.read_text())["project"]["scripts"]
    readme = (PACKAGE.parent / "README.md").read_text()
    table = [line for line in readme.split("\n") if line.startswith("| `aqx2d-")]
    assert sorted(scripts) == sorted(f"aqx2d-{c}" for c in COMMANDS)
    for script in scripts:
        assert f"    {script} " in aqx2d_tools.__doc__
        assert any(line.startswith(f"| `{script} ") for line in table), script
