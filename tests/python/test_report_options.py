"""The command's reporting options, run as users run them."""

import json
import os
import pathlib
import subprocess
import sys
import textwrap
import xml.etree.ElementTree as ElementTree

import pytest

_SCRIPT = pathlib.Path(sys.executable).with_name("qv-lint")
QV_LINT = (str(_SCRIPT),) if _SCRIPT.exists() else (sys.executable, "-m", "qv_linter")

PLUGINS = '''
from qv_linter import Violation


class Wide:
    """Reports every line that holds a 中.

    The rest of its story.
    """
    code = "X100"
    test_only = False
    allow_noqa = False

    def check(self, path, text):
        return [Violation(path, number, line.encode().index("中".encode()) + 1, self.code, "a 中")
                for number, line in enumerate(text.split("\\n"), 1) if "中" in line]


class Undocumented(Wide):
    code = "X200"


class Explained(Wide):
    code = "X300"

    def explain(self):
        return "X300 explains itself."


class Unordered(Wide):
    """Reports the positions of one file out of order."""
    code = "X500"

    def check(self, path, text):
        return [Violation(path, line, col, self.code, "m")
                for line, col in ((3, 1), (1, 5), (1, 2), (2, 1))]


class Hostile(Wide):
    """Reports a message with control characters; fails on a file named boom.py."""
    code = "X600"

    def check(self, path, text):
        if path.endswith("boom.py"):
            raise ValueError("\\x1b[2J cleared")
        return [Violation(path, 1, 1, self.code, "\\x1b[31mred\\x1b[0m\\nX600 fake\\rcr")]


class ExplainFails(Wide):
    code = "X400"

    def explain(self):
        raise RuntimeError("no text")
'''

SOURCES = {
    "a.py": "def f():\n    import os\n    import sys\n\n\ndef test_g():\n    if 1:\n        import re\n",
    "b.py": "x = '中'\n",
}


@pytest.fixture
def lint(make_files):
    project = make_files({**SOURCES, "plugins/rules.py": PLUGINS})

    # The inherited PYTHONPATH stays: a build tested in place is found through it.
    pythonpath = os.pathsep.join(filter(None, [str(project / "plugins"),
                                               os.environ.get("PYTHONPATH")]))

    def run(*args, **environ):
        return subprocess.run(
            [*QV_LINT, *args], cwd=project, capture_output=True, timeout=60,
            env={**os.environ, "PYTHONPATH": pythonpath, **environ})

    return run


def test_statistics_count_each_code_most_frequent_first(lint):
    result = lint("a.py", "b.py", "--plugin", "rules:Wide", "--statistics")
    assert result.stdout.decode() == (
        "3  QV001  Imports must be at module top level\n"
        "1  QV002  if statements are not allowed in test functions\n"
        "1  X100   a 中\n")
    assert result.returncode == 1


@pytest.mark.parametrize("files, status", [
    (["a.py"], 0),            # findings
    (["a.py", "bad.py"], 2),  # a file that could not be checked is still an error
])
def test_exit_zero_forgives_findings_only(lint, make_files, files, status):
    make_files({"bad.py": b"\xff\n"})
    result = lint(*files, "--exit-zero")
    assert result.stdout  # the findings are still printed
    assert result.returncode == status


@pytest.mark.parametrize("code, expected", [
    ("QV001", ["QV001: Imports must be at module top level", "Why: ", "import json"]),
    ("QV002", ["QV002: if statements", "Why: ", "def test_parse():"]),
    ("E999", ["E999: syntax error: ", "Why: ", "def load(path):"]),
    ("X100", ["Reports every line that holds a 中.\n\nThe rest of its story.\n"]),
    ("X200", ["X200: no description is available."]),
    ("X300", ["X300 explains itself.\n"]),
])
def test_explain_a_rule(lint, code, expected):
    result = lint("--explain", code, "--plugin", "rules:Undocumented",
                  "--plugin", "rules:Explained", "--plugin", "rules:Wide")
    assert (result.returncode, result.stderr) == (0, b"")
    for text in expected:
        assert text in result.stdout.decode()


@pytest.mark.parametrize("code, error", [
    ("X999", "--explain: no rule has the code X999"),
    ("X400", "--explain X400: RuntimeError: no text"),
])
def test_explain_fails_in_one_line(lint, code, error):
    result = lint("--explain", code, "--plugin", "rules:ExplainFails")
    assert (result.returncode, result.stdout) == (2, b"")
    assert result.stderr.decode().splitlines() == [f"qv-lint: error: {error}"]


@pytest.mark.parametrize("args", [["--output-format", "yaml"], ["--color", "sometimes"]])
def test_an_unknown_format_or_colour_mode_is_a_usage_error(lint, args):
    result = lint("a.py", *args)
    assert (result.returncode, result.stdout) == (2, b"")
    [line] = result.stderr.decode().splitlines()
    assert line.startswith("qv-lint: error: ") and args[1] in line


@pytest.mark.parametrize("fmt", ["json-lines", "sarif", "junit", "gitlab", "pylint", "github"])
def test_machine_formats_write_utf8_whatever_the_locale(lint, fmt):
    result = lint("b.py", "--plugin", "rules:Wide", "--output-format", fmt,
                  PYTHONIOENCODING="ascii", LC_ALL="C")
    assert result.returncode == 1, result.stderr
    assert "中" in result.stdout.decode("utf-8")


@pytest.mark.parametrize("fmt", ["text", "full"])
def test_human_formats_escape_what_the_terminal_cannot_show(lint, fmt):
    result = lint("b.py", "--plugin", "rules:Wide", "--output-format", fmt,
                  PYTHONIOENCODING="ascii", LC_ALL="C")
    assert result.returncode == 1, result.stderr
    assert "b.py:1:6: X100 a \\u4e2d" in result.stdout.decode("ascii")


@pytest.mark.parametrize("args, environ, coloured", [
    (["--color", "always"], {}, True),
    ([], {"FORCE_COLOR": "1"}, True),
    ([], {}, False),  # standard output is a pipe here
    (["--color", "never"], {"FORCE_COLOR": "1"}, False),
])
def test_full_colours_when_asked(lint, args, environ, coloured):
    # Whatever the tests' own environment says about colour is left out.
    result = lint("a.py", "--output-format", "full", *args, **{"NO_COLOR": "", "FORCE_COLOR": "", **environ})
    assert (b"\033[" in result.stdout) is coloured


def readme_plugin_example() -> str:
    readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()
    start = readme.index("    # my_rules.py\n", readme.index("### The plain protocol"))
    block = readme[start:].split("\n\n`Violation(")[0]
    return textwrap.dedent(block)


def test_the_readme_plugin_example_reports_byte_columns():
    namespace = {}
    exec(readme_plugin_example(), namespace)
    [finding] = namespace["NoPrint"]().check("a.py", 'x = 1\ns = "é"; print(s)\n')
    assert (finding.line, finding.col) == (2, 11)


def test_sarif_addresses_files_from_the_project_root_wherever_the_run_starts(make_files):
    project = make_files({"pyproject.toml": "[tool.qv-lint]\n", "pkg/m.py": "def f():\n    import os\n"})
    result = subprocess.run(
        [*QV_LINT, "m.py", "--output-format", "sarif"], cwd=project / "pkg",
        capture_output=True, timeout=60)
    [run] = json.loads(result.stdout)["runs"]
    [location] = run["results"][0]["locations"]
    assert location["physicalLocation"]["artifactLocation"] == {
        "uri": "pkg/m.py", "uriBaseId": "PROJECTROOT"}
    assert run["originalUriBaseIds"]["PROJECTROOT"]["uri"] == project.as_uri() + "/"


def test_full_shows_the_line_of_standard_input(project):
    result = subprocess.run(
        [*QV_LINT, "-", "--stdin-filename", "typed.py", "--output-format", "full"],
        cwd=project, input=b"def f():\n\timport os\n", capture_output=True, timeout=60)
    assert result.stdout.decode() == (
        "typed.py:2:2: QV001 Imports must be at module top level\n"
        "2 |         import os\n"
        "  |         ^\n"
        "\n")


# --- order, escapes, statistics and CI paths -------------------------------------------

def _positions(fmt, output):
    if fmt == "json":
        return [f"{r['file_path']}:{r['line']}:{r['col']}: {r['code']}" for r in json.loads(output)]
    return [" ".join(line.split(" ")[:2]) for line in output.splitlines()]


@pytest.mark.parametrize("fmt", ["text", "json"])
def test_the_findings_of_a_file_come_in_position_order(lint, fmt):
    args = ("b.py", "a.py", "--plugin", "rules:Unordered", "--select", "X500,QV001",
            "--output-format", fmt, "--no-cache")
    one, two = lint(*args, "-j", "1"), lint(*args, "-j", "2")
    assert (one.stdout, one.stderr, one.returncode) == (two.stdout, two.stderr, two.returncode)
    assert _positions(fmt, one.stdout.decode()) == [
        "b.py:1:2: X500", "b.py:1:5: X500", "b.py:2:1: X500", "b.py:3:1: X500",
        "a.py:1:2: X500", "a.py:1:5: X500", "a.py:2:1: X500", "a.py:2:5: QV001",
        "a.py:3:1: X500", "a.py:3:5: QV001", "a.py:8:9: QV001"]


@pytest.mark.parametrize("fmt, lines", [
    ("text", ["n\\nx\\x1b.py:1:1: X600 \\x1b[31mred\\x1b[0m\\nX600 fake\\rcr"]),
    ("pylint", ["n\\nx\\x1b.py:1: [X600] \\x1b[31mred\\x1b[0m\\nX600 fake\\rcr"]),
    ("full", ["n\\nx\\x1b.py:1:1: X600 \\x1b[31mred\\x1b[0m\\nX600 fake\\rcr",
              "1 | a = 1\\r b = \\x1b", "  | ^", ""]),
])
def test_text_formats_escape_control_characters(lint, make_files, fmt, lines):
    make_files({"n\nx\x1b.py": "a = 1\r b = \x1b\n", "boom.py": ""})
    result = lint("n\nx\x1b.py", "boom.py", "--plugin", "rules:Hostile", "--select", "X600",
                  "--output-format", fmt, "--color", "never", "-q")
    assert result.stdout.decode().split("\n")[:-1] == lines
    assert result.stderr.decode().splitlines()[0] == (
        "Warning: plugin rule X600 failed on boom.py: ValueError: \\x1b[2J cleared")


@pytest.mark.parametrize("fmt, read", [
    ("json", json.loads),
    ("json-lines", lambda output: [json.loads(line) for line in output.splitlines()]),
])
def test_statistics_follow_a_json_format(lint, fmt, read):
    result = lint("a.py", "b.py", "--plugin", "rules:Wide", "--statistics", "--output-format", fmt)
    assert read(result.stdout.decode("utf-8")) == [
        {"code": "QV001", "count": 3, "message": "Imports must be at module top level"},
        {"code": "QV002", "count": 1, "message": "if statements are not allowed in test functions"},
        {"code": "X100", "count": 1, "message": "a 中"},
    ]


def test_junit_has_a_case_in_error_for_each_file_left_unchecked(lint, make_files):
    make_files({"bad.py": b"x = '\xff'\n"})
    result = lint("a.py", "bad.py", "--output-format", "junit", "--select", "QV002")
    suites = ElementTree.fromstring(result.stdout)
    assert [suites.get(total) for total in ("tests", "failures", "errors")] == ["2", "1", "1"]
    [error] = suites.iter("error")
    assert error.text == "could not read bad.py: stream did not contain valid UTF-8"
    assert result.returncode == 2
