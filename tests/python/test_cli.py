"""The qv-lint command, run as users run it: as a separate process."""

import importlib.metadata
import io
import json
import os
import pathlib
import re
import signal
import subprocess
import sys
import tempfile
import time

import pytest

from qv_linter import Violation, _native, cli, runner, syntax
from qv_linter.project import Project

# The installed console script; where the interpreter has none (a build
# tested in place, as the hardening runs do), the same program as a module.
_SCRIPT = pathlib.Path(sys.executable).with_name("qv-lint")
QV_LINT = (str(_SCRIPT),) if _SCRIPT.exists() else (sys.executable, "-m", "qv_linter")


def plugin_path(*directories):
    """PYTHONPATH with the directories first, keeping what the tests run with."""
    inherited = [os.environ["PYTHONPATH"]] if os.environ.get("PYTHONPATH") else []
    return os.pathsep.join([*map(str, directories), *inherited])

PLUGINS = '''
import os
import pathlib
import time

from qv_linter import Violation


class LineRule:
    """Reports every line that holds an x."""
    code = "X100"
    test_only = False
    allow_noqa = False

    def check(self, path, text):
        return [Violation(path, number, 1, self.code, "line holds an x")
                for number, line in enumerate(text.splitlines(), 1) if "x" in line]


line_rule = LineRule()


class Boom(LineRule):
    code = "X200"

    def check(self, path, text):
        raise ValueError("boom")


class Tricky(LineRule):
    code = "X300"

    def check(self, path, text):
        return [Violation("dir,1/a:b.py", 2, 3, self.code, "100% wrong\\r\\nsecond line")]


class Many(LineRule):
    def check(self, path, text):
        return [Violation(path, number, 1, self.code, "again") for number in range(1, 20001)]


class Block(LineRule):
    def check(self, path, text):
        pathlib.Path(os.environ["QV_STARTED"]).touch()
        time.sleep(60)
        return []


class TestsOnly(LineRule):
    code = "X600"
    test_only = True


class NoTestOnly:
    code = "X400"

    def check(self, path, text):
        return []


class NotARule:
    code = "X500"


class BrokenInit(LineRule):
    def __init__(self):
        raise RuntimeError("cannot build\\nthis rule")


class Exits(LineRule):
    code = "X600"

    def check(self, path, text):
        raise SystemExit(0)


class Chatty(LineRule):
    code = "X700"

    def check(self, path, text):
        import sys
        sys.stderr.write("chatter without a newline: ")
        return []


class IntCode(LineRule):
    code = 100


class CountedNoqa(LineRule):
    allow_noqa = 1


class LowerCode(LineRule):
    code = "x100"
'''

SLOW_IMPORT = '''
import os
import pathlib
import time

pathlib.Path(os.environ["QV_STARTED"]).touch()
time.sleep(60)
'''

ENTRY_POINT_PLUGIN = '''
from qv_linter import Violation


class FirstLine:
    code = "E100"
    test_only = False
    allow_noqa = False

    def check(self, path, text):
        return [Violation(path, 1, 1, self.code, "first line")]
'''


@pytest.fixture
def lint(project):
    """Run qv-lint (or another command) in the project, with its plugins importable."""
    write_plugin_modules(project / "plugins")

    def run(*args, command=QV_LINT, pythonpath=()):
        return subprocess.run(
            [*command, *args], cwd=project, capture_output=True, text=True, timeout=60,
            env={**os.environ, "PYTHONPATH": plugin_path(project / "plugins", *pythonpath)})

    return run


def write_plugin_modules(directory):
    directory.mkdir()
    (directory / "plugins.py").write_text(PLUGINS)
    (directory / "slow_import.py").write_text(SLOW_IMPORT)
    (directory / "import_fails.py").write_text("raise ImportError('no luck')\n")
    (directory / "exits_at_import.py").write_text("raise SystemExit(0)\n")


def install_distribution(site, entry_points):
    """A plugin distribution as an installer would leave it, without one."""
    dist_info = site / "first_line_plugin-1.0.dist-info"
    dist_info.mkdir(parents=True)
    (site / "first_line_plugin.py").write_text(ENTRY_POINT_PLUGIN)
    (dist_info / "METADATA").write_text(
        "Metadata-Version: 2.1\nName: first-line-plugin\nVersion: 1.0\n")
    (dist_info / "entry_points.txt").write_text(f"[qv_linter.rules]\n{entry_points}\n")
    return site


def error_lines(stderr):
    assert "Traceback" not in stderr
    return stderr.splitlines()


# --- output formats, summary and exit status --------------------------------------------

TWO_FILES = {"a.py": "x = 1\ny = 2\nx = 3\n", "b.py": "y = 1\nx = 2\n"}


@pytest.mark.parametrize("fmt, expected", [
    ("text", "a.py:1:1: X100 line holds an x\n"
             "a.py:3:1: X100 line holds an x\n"
             "b.py:2:1: X100 line holds an x\n"),
    ("github", "::error file=a.py,line=1,col=1::X100 line holds an x\n"
               "::error file=a.py,line=3,col=1::X100 line holds an x\n"
               "::error file=b.py,line=2,col=1::X100 line holds an x\n"),
])
def test_findings_are_printed_in_engine_order(lint, make_files, fmt, expected):
    make_files(TWO_FILES)
    result = lint("a.py", "b.py", "--plugin", "plugins:LineRule", "--output-format", fmt)
    assert (result.returncode, result.stdout) == (1, expected)
    assert result.stderr == "Found 3 findings in 2 files.\n"


def test_json_output_has_the_five_fields(lint, make_files):
    make_files(TWO_FILES)
    result = lint("b.py", "a.py", "--plugin", "plugins:LineRule", "--output-format", "json")
    assert result.returncode == 1
    assert json.loads(result.stdout) == [
        {"file_path": "b.py", "line": 2, "col": 1, "code": "X100", "message": "line holds an x"},
        {"file_path": "a.py", "line": 1, "col": 1, "code": "X100", "message": "line holds an x"},
        {"file_path": "a.py", "line": 3, "col": 1, "code": "X100", "message": "line holds an x"},
    ]


def test_github_annotations_escape_what_workflow_commands_reserve(lint, make_files):
    make_files({"a.py": "y = 1\n"})
    result = lint("a.py", "--plugin", "plugins:Tricky", "--output-format", "github", "-q")
    assert result.stdout == (
        "::error file=dir%2C1/a%3Ab.py,line=2,col=3::X300 100%25 wrong%0D%0Asecond line\n")
    assert (result.returncode, result.stderr) == (1, "")


@pytest.mark.parametrize("fmt, expected", [("text", ""), ("json", "[]\n"), ("github", "")])
def test_a_clean_run_prints_no_summary_and_exits_0(lint, make_files, fmt, expected):
    make_files({"a.py": "y = 1\n"})
    result = lint("a.py", "--plugin", "plugins:LineRule", "--output-format", fmt)
    assert (result.returncode, result.stdout, result.stderr) == (0, expected, "")


def test_quiet_drops_the_summary(lint, make_files):
    make_files({"a.py": "x = 1\n"})
    result = lint("a.py", "--plugin", "plugins:LineRule", "--quiet")
    assert (result.returncode, result.stdout, result.stderr) == (
        1, "a.py:1:1: X100 line holds an x\n", "")


def installed_version():
    try:
        return importlib.metadata.version("qv-linter")
    except importlib.metadata.PackageNotFoundError:  # a build tested in place
        return "unknown"


def pinned_versions():
    """{package: version} as the set-up pins the parser's sources."""
    script = pathlib.Path(__file__).parents[2] / "scripts" / "fetch-sources.sh"
    pins = subprocess.run([script, "--pins"], capture_output=True, text=True, check=True).stdout
    return dict(line.split()[:2] for line in pins.splitlines())


def test_version_and_help(lint):
    pins = pinned_versions()
    version = lint("--version").stdout.splitlines()
    assert version[:2] == [
        f"qv-lint {installed_version()}",
        f"tree-sitter {pins['tree-sitter']} (parser runtime)"]
    assert re.fullmatch(
        rf"tree-sitter-python {re.escape(pins['tree-sitter-python'])} \(grammar, language ABI \d+\)",
        version[2])
    assert len(version) == 3
    help_text = lint("--help").stdout
    for key in ("[tool.qv-lint]", "select", "ignore", "exclude", "per-file-ignores"):
        assert key in help_text


# --- plugin rules -----------------------------------------------------------------------

@pytest.mark.parametrize("reference", ["plugins:LineRule", "plugins:line_rule"])
def test_plugin_option_takes_a_rule_object_or_a_class(lint, make_files, reference):
    make_files({"a.py": "x = 1\n"})
    result = lint("a.py", "--plugin", reference, "--plugin", "plugins:Boom", "-q")
    assert result.stdout == "a.py:1:1: X100 line holds an x\n"
    assert "Warning: plugin rule X200 failed on a.py: ValueError: boom\n" in result.stderr


@pytest.mark.parametrize("command", [QV_LINT, (sys.executable, "-m", "qv_linter")])
@pytest.mark.parametrize("extra", [(), ("--plugin", "first_line_plugin:FirstLine")])
def test_installed_plugins_are_found_by_entry_point(lint, make_files, tmp_path, command, extra):
    """Also named on the command line, a plugin still runs once."""
    make_files({"a.py": "x = 1\n"})
    site = install_distribution(tmp_path / "site", "first = first_line_plugin:FirstLine")
    result = lint("a.py", "--plugin", "plugins:LineRule", *extra,
                  command=command, pythonpath=[site])
    assert result.stdout == "a.py:1:1: E100 first line\na.py:1:1: X100 line holds an x\n"
    assert result.returncode == 1


@pytest.mark.parametrize("reference", [
    "no_such_module:Rule",
    "plugins:Missing",
    "plugins",
    "plugins:NotARule",
    "plugins:BrokenInit",
    "import_fails:Rule",
])
def test_an_unusable_plugin_is_a_one_line_error(lint, make_files, reference):
    make_files({"a.py": "x = 1\n"})
    result = lint("a.py", "--plugin", reference)
    [line] = error_lines(result.stderr)
    assert line.startswith("qv-lint: error: ") and reference in line
    assert (result.returncode, result.stdout) == (2, "")


def test_a_broken_installed_plugin_names_its_distribution(lint, make_files, tmp_path):
    make_files({"a.py": "x = 1\n"})
    site = install_distribution(tmp_path / "site", "gone = first_line_plugin:Gone")
    result = lint("a.py", pythonpath=[site])
    [line] = error_lines(result.stderr)
    assert "first-line-plugin" in line and "Gone" in line
    assert (result.returncode, result.stdout) == (2, "")


# --- trouble on the way -----------------------------------------------------------------

@pytest.mark.parametrize("args, named", [
    (["a.py", "missing.py"], "missing.py"),
    (["a.py", "--config", "missing"], "missing"),
    (["a.py", "--config", "a.py"], "a.py"),
])
def test_a_path_that_is_not_there_is_a_usage_error(lint, make_files, args, named):
    make_files({"a.py": "x = 1\n"})
    result = lint(*args, "--plugin", "plugins:LineRule")
    [line] = error_lines(result.stderr)
    assert line.startswith("qv-lint: error: ") and named in line
    assert (result.returncode, result.stdout) == (2, "")


@pytest.mark.parametrize("bad_file, plugin, warning", [
    ("bad.py", "plugins:LineRule",
     "Warning: could not read bad.py: stream did not contain valid UTF-8"),
    ("a.py", "plugins:Boom", "Warning: plugin rule X200 failed on a.py: ValueError: boom"),
])
def test_a_file_left_unchecked_makes_the_run_fail(lint, make_files, bad_file, plugin, warning):
    make_files({"a.py": "x = 1\n", "bad.py": b"x = '\xff'\n", "c.py": "x = 2\n"})
    result = lint("a.py", "bad.py", "c.py", "--plugin", "plugins:LineRule", "--plugin", plugin)
    assert warning in error_lines(result.stderr)
    assert "c.py:1:1: X100 line holds an x\n" in result.stdout  # the run went on
    assert result.returncode == 2


def test_output_into_a_closed_pipe_ends_quietly(project, lint, make_files):
    make_files({"a.py": "x = 1\n"})
    process = subprocess.Popen(
        [*QV_LINT, "a.py", "--plugin", "plugins:Many"], cwd=project,
        env={**os.environ, "PYTHONPATH": plugin_path(project / "plugins")},
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert process.stdout.readline() == b"a.py:1:1: X100 again\n"
    process.stdout.close()
    assert process.wait(timeout=60) == 1
    with process.stderr:
        assert process.stderr.read() == b""


@pytest.mark.parametrize("reference, path", [
    ("plugins:Block", "a.py"), ("plugins:Block", "-"), ("slow_import:Rule", "a.py")])
def test_ctrl_c_exits_130_without_a_traceback(
        project, lint, make_files, tmp_path_factory, reference, path):
    """Interrupted inside a plugin's check (the engine is running) or while loading it.

    Nothing the command wrote for itself (configuration, standard input) stays behind.
    """
    make_files({"a.py": "x = 1\n"})
    scratch = tmp_path_factory.mktemp("scratch")
    process = subprocess.Popen(
        [*QV_LINT, path, "--plugin", reference], cwd=project,
        env={**os.environ, "PYTHONPATH": plugin_path(project / "plugins"),
             "QV_STARTED": str(project / "started"), "TMPDIR": str(scratch)},
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        # A shell without job control starts background jobs with Ctrl-C
        # ignored; the command rightly keeps it that way.
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    process.stdin.write(b"x = 1\n")
    process.stdin.close()
    deadline = time.monotonic() + 30
    while not (project / "started").exists():
        assert time.monotonic() < deadline and process.poll() is None
        time.sleep(0.05)
    process.send_signal(signal.SIGINT)
    stdout, stderr = process.communicate(timeout=30)
    assert (process.returncode, stdout, stderr) == (130, b"", b"")
    assert list(scratch.iterdir()) == []


# --- projects, standard input and rule selection ------------------------------------

PROJECT = {
    "proj/pyproject.toml": '[tool.qv-lint]\nexclude = ["build/**", "*/generated/*"]\n'
                           '[tool.qv-lint.per-file-ignores]\n"scripts/*" = ["X100"]\n'
                           '"pkg/quiet.py" = ["QV001"]\n',
    "proj/pkg/mod.py": "x = 1\n",
    "proj/pkg/quiet.py": "def f():\n    import xml\n",
    "proj/pkg/generated/gen.py": "x = 1\n",
    "proj/pkg/build/kept.py": "x = 1\n",  # build/** is anchored at the project
    "proj/build/out.py": "x = 1\n",
    "proj/scripts/a.py": "x = 1\ndef f():\n    import os\n",
    "proj/tests/test_t.py": "x = 1\n",
}


@pytest.fixture
def lint_from(tmp_path):
    """Run qv-lint from a directory below tmp_path, with plugins:LineRule."""
    write_plugin_modules(tmp_path / "plugins")
    scratch = tmp_path / "scratch"
    scratch.mkdir()

    def run(*args, cwd=".", stdin=None):
        result = subprocess.run(
            [*QV_LINT, "--plugin", "plugins:LineRule", *args], cwd=tmp_path / cwd,
            input=stdin, capture_output=True, timeout=60,
            env={**os.environ, "PYTHONPATH": plugin_path(tmp_path / "plugins"),
                 "TMPDIR": str(scratch)})
        # Nothing the command writes for itself outlives the run.
        assert list(scratch.iterdir()) == []
        result.cwd = tmp_path / cwd
        result.stdout, result.stderr = result.stdout.decode(), result.stderr.decode()
        return result

    return run


def findings(result, base):
    """The findings of a text run as (path relative to base, line, code), in order."""
    rows = []
    for line in result.stdout.splitlines():
        location, code, _message = line.split(" ", 2)
        path, number, _column, _ = location.split(":")
        rows.append((os.path.relpath(os.path.join(result.cwd, path), base),
                     int(number), code))
    return rows


WHOLE_PROJECT = [
    ("pkg/build/kept.py", 1, "X100"),
    ("pkg/mod.py", 1, "X100"),
    ("pkg/quiet.py", 2, "X100"),
    ("scripts/a.py", 3, "QV001"),
    ("tests/test_t.py", 1, "X100"),
]


@pytest.mark.parametrize("cwd, argument", [
    ("proj", "."),
    ("proj/pkg", ".."),
    (".", "proj"),
    (".", "{root}/proj"),
])
def test_a_project_is_linted_alike_from_its_root_and_from_outside(
        tmp_path, make_files, lint_from, cwd, argument):
    make_files(PROJECT)
    result = lint_from(argument.format(root=tmp_path), cwd=cwd)
    assert result.returncode == 1
    assert findings(result, tmp_path / "proj") == WHOLE_PROJECT


def test_from_a_subdirectory_its_files_get_the_projects_patterns(tmp_path, make_files, lint_from):
    make_files(PROJECT)
    result = lint_from(".", cwd="proj/pkg")
    assert result.stdout.splitlines() == [
        "build/kept.py:1:1: X100 line holds an x",
        "mod.py:1:1: X100 line holds an x",
        "quiet.py:2:1: X100 line holds an x",
    ]


@pytest.mark.parametrize("argument, shown", [
    ("scripts/a.py", "scripts/a.py"),
    ("./scripts/a.py", "scripts/a.py"),
    ("{root}/proj/scripts/a.py", "{root}/proj/scripts/a.py"),
])
def test_a_file_is_checked_alike_however_it_is_named(
        tmp_path, make_files, lint_from, argument, shown):
    make_files(PROJECT)
    result = lint_from(argument.format(root=tmp_path), cwd="proj")
    # per-file-ignores drops X100 on scripts/*; QV001 stays.
    assert result.stdout == (
        f"{shown.format(root=tmp_path)}:3:5: QV001 Imports must be at module top level\n")


@pytest.mark.parametrize("cwd, directory, relative", [
    ("work", "work", "pkg/a.py"),
    ("work", "work", "pkg/../a.py"),
    ("work", "work", "."),
    ("work", "work", "../elsewhere/a.py"),
    ("work", ".", "work/pkg/a.py"),
    ("work", "workshop", "a.py"),  # its name starts with the current directory's
    ("work", "link", "a.py"),  # the current directory, reached through a link
    ("link", "work", "a.py"),  # entered through a link
    ("/", "work", "a.py"),
])
def test_a_relative_argument_s_files_are_shown_as_relpath_shows_them(
        tmp_path, monkeypatch, cwd, directory, relative):
    (tmp_path / "work").mkdir()
    (tmp_path / "link").symlink_to("work")
    monkeypatch.chdir(tmp_path / cwd)
    batch = cli._Batch(Project(tmp_path / directory, None), absolute=False, paths=[])
    assert batch.display(relative) == os.path.relpath(tmp_path / directory / relative)


def test_a_tests_directory_above_the_project_makes_no_test_files(
        tmp_path, make_files, lint_from):
    make_files({"tests/proj/pyproject.toml": "[tool.qv-lint]\n", "tests/proj/a.py": "x\n",
                "tests/proj/tests/t.py": "x\n"})
    result = lint_from("tests/proj", "--plugin", "plugins:TestsOnly", "--select", "X600")
    assert result.stdout == "tests/proj/tests/t.py:1:1: X600 line holds an x\n"


def test_each_project_keeps_its_configuration_in_one_call(tmp_path, make_files, lint_from):
    make_files({
        "one/pyproject.toml": '[tool.qv-lint]\nignore = ["X100"]\n',
        "one/a.py": "x = 1\ndef f():\n    import os\n",
        "two/pyproject.toml": '[tool.qv-linter]\nselect = ["X100"]\n',
        "two/a.py": "x = 1\ndef f():\n    import os\n",
        "loose.py": "x = 1\n",
    })
    result = lint_from("two", "loose.py", "one/a.py")
    assert result.stdout.splitlines() == [
        "two/a.py:1:1: X100 line holds an x",
        "loose.py:1:1: X100 line holds an x",
        "one/a.py:3:5: QV001 Imports must be at module top level",
    ]


@pytest.mark.parametrize("args, shown", [
    ((), "stdin.py"),
    (("--stdin-filename", "scripts/new.py"), "scripts/new.py"),
    (("--stdin-filename", "../proj/pkg/./m.py"), "pkg/m.py"),
    (("--stdin-filename", "{root}/proj/tests/t.py"), "{root}/proj/tests/t.py"),
])
def test_standard_input_is_checked_under_its_name(
        tmp_path, make_files, lint_from, args, shown):
    make_files(PROJECT)
    args = [arg.format(root=tmp_path) for arg in args]
    result = lint_from("-", *args, cwd="proj", stdin=b"x = 1\ndef f():\n    import os\n")
    shown = shown.format(root=tmp_path)
    # The name decides the per-file-ignores: scripts/* drops X100.
    expected = [f"{shown}:3:5: QV001 Imports must be at module top level"]
    if not shown.startswith("scripts/"):
        expected.insert(0, f"{shown}:1:1: X100 line holds an x")
    assert result.stdout.splitlines() == expected


def test_standard_input_is_a_test_file_by_its_name(tmp_path, make_files, lint_from):
    make_files(PROJECT)
    as_test, as_module = (
        lint_from("-", *name, "--plugin", "plugins:TestsOnly", "--select", "X600",
                  cwd="proj", stdin=b"x = 1\n")
        for name in (("--stdin-filename", "tests/t.py"), ()))
    assert as_test.stdout == "tests/t.py:1:1: X600 line holds an x\n"
    assert as_module.stdout == ""


def test_standard_input_among_paths_keeps_the_argument_order(tmp_path, make_files, lint_from):
    make_files(PROJECT)
    result = lint_from("pkg/mod.py", "-", "tests", cwd="proj", stdin=b"x\n")
    assert [line.split(":")[0] for line in result.stdout.splitlines()] == [
        "pkg/mod.py", "stdin.py", "tests/test_t.py"]


def test_standard_input_that_is_not_utf8_is_an_unreadable_file(tmp_path, make_files, lint_from):
    make_files(PROJECT)
    result = lint_from("-", "--stdin-filename", "pkg/in.py", cwd="proj", stdin=b"x = '\xff'\n")
    assert "Warning: could not read pkg/in.py: stream did not contain valid UTF-8" \
        in result.stderr.splitlines()
    assert (result.returncode, result.stdout) == (2, "")


@pytest.mark.parametrize("args, named", [
    (("-", "-"), "-"),
    (("a.py", "--stdin-filename", "x.py"), "--stdin-filename"),
    (("a.py", "--select", "qv001"), "qv001"),
    (("a.py", "--ignore", "QV001,"), "''"),
    (("a.py", "--extend-select", "Q*1"), "Q*1"),
    (("a.py", "--extend-ignore", "QV 1"), "QV 1"),
    (("a.py", "--output-format", "yaml"), "yaml"),
])
def test_bad_usage_is_one_line_and_exit_2(tmp_path, make_files, lint_from, args, named):
    make_files({"a.py": "x = 1\n"})
    result = lint_from(*args, stdin=b"")
    [line] = error_lines(result.stderr)
    assert line.startswith("qv-lint: error: ") and named in line
    assert (result.returncode, result.stdout) == (2, "")


CODES = "x = 1\ndef f():\n    import os\n"


@pytest.mark.parametrize("config, args, codes", [
    ('ignore = ["QV001"]', (), ["X100"]),
    ('ignore = ["QV001"]', ("--ignore", ""), ["X100", "QV001"]),
    ('ignore = ["QV001"]', ("--select", "QV*"), []),
    ('select = ["X100"]', ("--select", "QV001, X100"), ["X100", "QV001"]),
    ('select = ["X100"]', ("--extend-select", "QV*"), ["X100", "QV001"]),
    ("", ("--extend-select", "QV001"), ["X100", "QV001"]),
    ("", ("--extend-ignore", "X*,QV002"), ["QV001"]),
    ("", ("--select", "*", "--extend-ignore", "QV001"), ["X100"]),
])
def test_selection_options_replace_or_extend_the_configuration(
        tmp_path, make_files, lint_from, config, args, codes):
    make_files({"pyproject.toml": f"[tool.qv-lint]\n{config}\n", "a.py": CODES})
    result = lint_from("a.py", *args)
    assert [line.split(" ")[1] for line in result.stdout.splitlines()] == codes
    assert (tmp_path / "pyproject.toml").read_text() == f"[tool.qv-lint]\n{config}\n"


def test_the_warning_about_no_rules_comes_once_for_several_projects(
        tmp_path, make_files, lint_from):
    make_files({"one/pyproject.toml": "[tool.qv-lint]\n", "one/a.py": "x\n",
                "two/pyproject.toml": "[tool.qv-lint]\n", "two/a.py": "x\n"})
    result = lint_from("one", "two", "--ignore", "*")
    assert result.stderr.count("warning: no rules are selected") == 1
    assert (result.returncode, result.stdout) == (0, "")


def test_show_files_lists_what_a_run_would_check(tmp_path, make_files, lint_from):
    make_files(PROJECT)
    result = lint_from(".", "../scripts/a.py", "-", "--show-files", cwd="proj/pkg")
    assert (result.returncode, result.stdout.splitlines()) == (0, [
        "build/kept.py", "mod.py", "quiet.py", "../scripts/a.py", "stdin.py"])


# --- what the command hands to the engine -------------------------------------------------

def test_arguments_reach_the_engine(project, make_files, monkeypatch):
    """From the project's directory: its relative paths and an effective configuration."""
    make_files({"cfg/pyproject.toml": '[tool.qv-lint]\nexclude = ["b/**"]\n',
                "cfg/a.py": "", "cfg/b/c.py": "", "plugins/plugins.py": PLUGINS})
    monkeypatch.syspath_prepend(project / "plugins")
    calls = []

    def check_files(paths, rules, config_path):
        calls.append((paths, rules, os.getcwd(), pathlib.Path(config_path).read_text()))
        return []

    monkeypatch.setattr(runner, "check_files", check_files)
    assert cli.main(["--config", "cfg", "--plugin", "plugins:LineRule", "--ignore", "X100",
                     "--no-cache", "cfg"]) == 0
    [(paths, rules, cwd, config)] = calls
    assert (paths, cwd) == (["a.py"], str(project / "cfg"))
    assert 'exclude = ["b/**"]' in config and 'ignore = ["X100"]' in config
    # The plugin behind its guard, then the syntax-error rule as it is.
    assert [rule.code for rule in rules] == ["X100", "E999"]
    assert type(rules[1]) is _native.TreeErrorRule


class InternalError(BaseException):
    """Stands in for the engine's own, which is no Exception."""


@pytest.mark.parametrize("debug", [False, True])
@pytest.mark.parametrize("module, name, error, line", [
    (runner, "check_files", InternalError, "qv-lint: error: InternalError: broken invariant"),
    (cli, "_exit_status", ValueError, "qv-lint: error: unexpected ValueError: broken invariant"),
])
def test_a_failure_is_one_line_unless_debugging(project, monkeypatch, capfd, module, name, error,
                                                line, debug):
    def fail(*args):
        raise error("broken invariant")

    monkeypatch.setattr(module, name, fail)
    assert cli.main([".", "--no-cache"] + (["--debug"] if debug else [])) == 2
    stderr = capfd.readouterr().err
    assert ("Traceback" in stderr) == debug
    assert stderr.splitlines()[-1] == line


# --- the exit status tells the truth ------------------------------------------------------
# Each case runs beside a file whose finding must still be printed.

OTHER_FILE = {"other.py": "x = 1\n"}
OTHER_FINDING = "other.py:1:1: X100 line holds an x\n"
WITH_LINE_RULE = ("--plugin", "plugins:LineRule")


@pytest.mark.parametrize("plugin, status, message", [
    ("plugins:Exits", 2, "Warning: plugin rule X600 failed on other.py: PluginExit: SystemExit: 0"),
    ("plugins:Chatty", 1, None),
])
def test_a_plugin_cannot_end_the_run_or_garble_its_warnings(lint, make_files, plugin, status,
                                                            message):
    make_files(OTHER_FILE)
    result = lint("other.py", *WITH_LINE_RULE, "--plugin", plugin)
    assert result.stdout == OTHER_FINDING
    assert "Traceback" not in result.stderr
    if message:
        assert message in result.stderr.splitlines()
    assert result.returncode == status


def test_chatter_of_a_plugin_does_not_hide_an_unreadable_file(lint, make_files):
    make_files({**OTHER_FILE, "bad.py": b"\xff\n"})
    result = lint("other.py", "bad.py", *WITH_LINE_RULE, "--plugin", "plugins:Chatty", "-q")
    assert result.stdout == OTHER_FINDING
    assert "Warning: could not read bad.py: stream did not contain valid UTF-8" in result.stderr
    assert result.returncode == 2


@pytest.mark.parametrize("pyproject, expected", [
    ("", "broken.py:1:5: E999 syntax error: '(' was never closed\n"),
    ("[tool.qv-lint]\nignore = ['E999']\n", ""),
    ("[tool.qv-lint]\nselect = ['QV002']\n", ""),
])
def test_a_syntax_error_is_a_finding_worded_by_python(
        make_files, plugin_rule, monkeypatch, capsys, pyproject, expected):
    """A stand-in for the engine's rule reports every file; Python confirms only the broken one."""
    stand_in = plugin_rule("E999", findings=lambda path, text: [
        Violation(path, 1, 1, "E999", "the tree has an error")])
    monkeypatch.setattr(syntax, "syntax_error_rule", lambda: stand_in)
    make_files({**OTHER_FILE, "broken.py": "x = (\n", "pyproject.toml": pyproject})
    assert cli.main(["broken.py", "other.py", "-q", "--no-cache"]) == (1 if expected else 0)
    assert capsys.readouterr() == (expected, "")


@pytest.mark.parametrize("source, position", [
    (b"\xef\xbb\xbfx = (\n", (1, 8)),  # a byte order mark counts, as for every rule
    (b"x = 1\ry = (\n", (1, 11)),        # a lone carriage return ends no line
    (b"x = 1\r\ny = (\n", (2, 5)),
    ("\u00e9 = (\n".encode(), (1, 6)),   # bytes, not characters
])
def test_a_syntax_error_is_where_the_engine_counts_positions(source, position):
    error = syntax.python_syntax_error("m.py", source)
    assert (error.line, error.col) == position


def test_a_name_that_is_not_utf8_is_said_not_checked(lint, make_files, project):
    make_files(OTHER_FILE)
    (project / os.fsdecode(b"bad\xff.py")).write_text("x = 1\n")
    result = subprocess.run(
        [*QV_LINT, b"bad\xff.py", "other.py", *WITH_LINE_RULE], cwd=project,
        capture_output=True, timeout=60,
        env={**os.environ, "PYTHONPATH": plugin_path(project / "plugins")})
    assert result.stdout == OTHER_FINDING.encode()
    warning, summary, error = error_lines(result.stderr.decode())
    assert warning == "qv-lint: warning: cannot check bad\\xff.py: its name is not UTF-8"
    assert result.returncode == 2


NON_ASCII = {"漢.py": "x = 1\n", **OTHER_FILE}


@pytest.mark.parametrize("fmt, expected", [
    ("text", "\\u6f22.py:1:1: X100 line holds an x\n" + OTHER_FINDING),
    ("github", "::error file=漢.py,line=1,col=1::X100 line holds an x\n"
               "::error file=other.py,line=1,col=1::X100 line holds an x\n"),
    ("json", '"file_path": "漢.py"'),
])
def test_output_never_fails_on_encoding(lint, make_files, project, fmt, expected):
    """People's formats escape what the locale cannot show; programs' formats are UTF-8."""
    make_files(NON_ASCII)
    result = subprocess.run(
        [*QV_LINT, "漢.py", "other.py", *WITH_LINE_RULE, "--output-format", fmt, "-q"],
        cwd=project, capture_output=True, timeout=60,
        env={**os.environ, "PYTHONIOENCODING": "ascii", "LC_ALL": "C",
             "PYTHONPATH": plugin_path(project / "plugins")})
    assert expected.encode() in result.stdout
    assert (result.returncode, result.stderr) == (1, b"")


@pytest.mark.parametrize("redirect, status, message", [
    (">/dev/full", 2, "qv-lint: error: cannot write the output: No space left on device"),
    (">&-", 1, "Found 2 findings in 2 files."),
    ("2>&-", 1, None),
])
def test_output_that_cannot_be_written(lint, make_files, project, redirect, status, message):
    make_files({**OTHER_FILE, "a.py": "x = 2\n"})
    command = " ".join([*QV_LINT, "a.py", "other.py", *WITH_LINE_RULE, "--output-format", "json"])
    result = subprocess.run(
        f"{command} {redirect}", shell=True, cwd=project, capture_output=True, text=True,
        timeout=60, env={**os.environ, "PYTHONPATH": plugin_path(project / "plugins")})
    if message:
        assert error_lines(result.stderr) == [message]
    if redirect == "2>&-":  # nothing meant for stderr lands in the JSON
        assert [item["file_path"] for item in json.loads(result.stdout)] == ["a.py", "other.py"]
    assert result.returncode == status


@pytest.mark.parametrize("pyproject", [None, "[tool.qv-lint]\nignore = ['QV002']\n"])
def test_a_run_writes_no_temporary_file(project, make_files, monkeypatch, capfd, pyproject):
    """A read-only file system has no room for one."""
    make_files({**OTHER_FILE, "bad.py": b"\xff\n", "c.py": "def f():\n    import os\n",
                **({"pyproject.toml": pyproject} if pyproject else {})})

    def read_only(*args, **kwargs):
        raise OSError(30, "Read-only file system")

    for name in ("TemporaryFile", "NamedTemporaryFile", "mkstemp", "mkdtemp"):
        monkeypatch.setattr(tempfile, name, read_only)
    assert cli.main(["other.py", "bad.py", "c.py", "-q", "--no-cache"]) == 2
    captured = capfd.readouterr()
    assert "Warning: could not read bad.py" in captured.err
    assert captured.out == "c.py:2:5: QV001 Imports must be at module top level\n"


@pytest.mark.parametrize("reference, message", [
    ("plugins:IntCode", "its 'code' must be a text such as \"X100\", not 100"),
    ("plugins:LowerCode", "its 'code' must be a text such as \"X100\", not 'x100'"),
    ("plugins:CountedNoqa", "its 'allow_noqa' must be True or False, not 1"),
    ("exits_at_import:Rule", "cannot load plugin 'exits_at_import:Rule': SystemExit: 0"),
])
def test_a_plugin_is_checked_when_loaded(lint, make_files, reference, message):
    make_files(OTHER_FILE)
    result = lint("other.py", "--plugin", reference)
    [line] = error_lines(result.stderr)
    assert line.startswith("qv-lint: error: ") and reference in line and message in line
    assert (result.returncode, result.stdout) == (2, "")


def test_a_plugin_module_beside_the_project_is_found(lint, make_files, project):
    make_files({**OTHER_FILE, "my_rules.py": PLUGINS})
    result = lint("other.py", "--plugin", "my_rules:LineRule", "-q", pythonpath=[project / "elsewhere"])
    assert (result.returncode, result.stdout, result.stderr) == (1, OTHER_FINDING, "")


def test_a_script_without_py_named_on_the_command_line_is_checked(lint, make_files):
    make_files({**OTHER_FILE, "bin/tool": "#!/usr/bin/env python3\nx = 1\n"})
    result = lint("bin/tool", "other.py", *WITH_LINE_RULE)
    assert result.stdout == OTHER_FINDING + "bin/tool:2:1: X100 line holds an x\n"
    assert error_lines(result.stderr) == ["Found 2 findings in 2 files."]
    assert result.returncode == 1


@pytest.mark.parametrize("args, expected", [
    (("link", "pkg", "other.py"), "link/b.py:1:1: X100 line holds an x\n" + OTHER_FINDING),
    (("pkg", "pkg/b.py", "other.py"), "pkg/b.py:1:1: X100 line holds an x\n" + OTHER_FINDING),
])
def test_each_file_is_checked_once_and_only_files_are(lint, make_files, project, args, expected):
    """A link to a directory, overlapping arguments, an editor's dangling lock
    file and a directory named like a module: one report per file, no failure."""
    make_files({**OTHER_FILE, "pkg/b.py": "x = 2\n", "pkg/six.py/README": "not Python\n"})
    (project / "link").symlink_to("pkg")
    (project / "pkg" / ".#app.py").symlink_to("user@host.1234")
    result = lint(*args, *WITH_LINE_RULE, "-q")
    assert (result.returncode, result.stdout, result.stderr) == (1, expected, "")



def test_print_tree_lists_the_files_syntax_tree(project, capsys):
    (project / "m.py").write_text("f(é)\n", encoding="utf-8")
    assert cli.main(["--print-tree", "m.py"]) == cli.CLEAN
    assert capsys.readouterr().out == (
        "module 1:1-2:1\n"
        "  expression_statement 1:1-1:6\n"
        "    call 1:1-1:6\n"
        "      function: identifier 1:1-1:2 \"f\"\n"
        "      arguments: argument_list 1:2-1:6\n"
        "        identifier 1:3-1:5 \"é\"\n")


@pytest.mark.parametrize("args, shown, hidden", [
    ([], ['function_definition 1:1-1:20'], ['"async" 1:1-1:6', '"def" 1:7-1:10']),
    (["--all"], ['"async" 1:1-1:6', '"def" 1:7-1:10', '":" 1:14-1:15'], []),
])
@pytest.mark.parametrize("source", ["file", "stdin"])
def test_print_tree_all_lists_every_token(project, capsys, monkeypatch, args, shown, hidden,
                                          source):
    text = b"async def f(): pass\n"
    (project / "m.py").write_bytes(text)
    monkeypatch.setattr(sys, "stdin", io.TextIOWrapper(io.BytesIO(text)))
    path = "m.py" if source == "file" else "-"
    assert cli.main(["--print-tree", path, *args]) == cli.CLEAN
    lines = [line.strip() for line in capsys.readouterr().out.splitlines()]
    assert all(line in lines for line in shown)
    assert not any(line in lines for line in hidden)


@pytest.mark.parametrize("content, problem", [
    (None, "cannot read m.py: No such file or directory"),
    (b"x = '\xff'\n", "cannot read m.py: it is not valid UTF-8"),
])
def test_print_tree_of_a_file_it_cannot_read(project, capsys, content, problem):
    if content is not None:
        (project / "m.py").write_bytes(content)
    assert cli.main(["--print-tree", "m.py"]) == cli.ERROR
    assert capsys.readouterr().err == f"qv-lint: error: {problem}\n"


def _unreadable_directory(project):
    (project / "pkg" / "locked").mkdir()
    (project / "pkg" / "locked").chmod(0)
    return "cannot check pkg/locked: its directory cannot be read"


def _name_not_utf8(project):
    (project / "pkg" / os.fsdecode(b"bad\xff.py")).write_text("x = 1\n")
    return "cannot check pkg/bad\\xff.py: its name is not UTF-8"


@pytest.mark.parametrize("make_skip", [
    pytest.param(_unreadable_directory, marks=pytest.mark.skipif(
        os.geteuid() == 0, reason="root reads any directory")),
    _name_not_utf8,
])
def test_what_the_search_passes_over_is_said(lint, make_files, project, make_skip):
    make_files({**OTHER_FILE, "pkg/b.py": "y = 2\n"})
    warning = make_skip(project)
    try:
        result = lint("pkg", "other.py", *WITH_LINE_RULE)
    finally:
        (project / "pkg").chmod(0o755)
        for child in (project / "pkg").iterdir():
            child.chmod(0o755)
    assert result.stdout == OTHER_FINDING
    assert error_lines(result.stderr)[0] == f"qv-lint: warning: {warning}"
    assert result.returncode == 2
