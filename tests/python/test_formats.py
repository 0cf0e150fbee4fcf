"""The output formats, called as the command calls them: findings and a context."""

import json
import os
import pathlib
import re
import subprocess
import urllib.parse
import xml.etree.ElementTree as ElementTree

import pytest

from qv_linter import Violation
from qv_linter.formats import FORMATS
from qv_linter._native import QueryRule
from qv_linter.report_context import ReportContext, RuleInfo, describe_rule
from qv_linter.reporting import use_color

REPO = pathlib.Path(__file__).resolve().parents[2]

# Lines with characters of one to four bytes, a tab, and a path that a URI
# has to escape.
SOURCES = {
    "a.py": 'def f():\n    import os\n\ts = "中文"; import sys\n',
    "sub/é x.py": "x = '😀'; y = 1\r\nz = 2\n",
}

FINDINGS = [
    ("a.py", 2, 5, "QV001", "Imports must be at module top level"),
    ("a.py", 3, 16, "X100", 'a <b> & "c"'),
    ("sub/é x.py", 1, 1, "X200", "first"),
    ("sub/é x.py", 1, 11, "X200", "after the emoji"),
    ("sub/é x.py", 2, 3, "X300", "on a line after a CRLF"),
]


@pytest.fixture
def findings(make_files):
    make_files(SOURCES)
    return [Violation(*finding) for finding in FINDINGS]


def context_for(texts=None, locations=None):
    rules = [RuleInfo("QV001", "Imports must be at module top level"), RuleInfo("X100", "")]
    return ReportContext("1.2.3", rules, texts, locations)


def render(fmt, findings, context=None, **options) -> str:
    return "".join(FORMATS[fmt](findings, context or context_for(), **options))


# --- reading every finding back -----------------------------------------------------------

def byte_column(path, line, units, unit_length):
    """The byte column of a column counted in other units, from the file's text."""
    text = SOURCES[path].split("\n")[line - 1]
    before = ""
    for char in text:
        if units <= 1:
            break
        units -= unit_length(char)
        before += char
    return len(before.encode()) + units


def utf16_length(char):
    return len(char.encode("utf-16-le")) // 2


LINE_PATTERN = re.compile(r"^(?P<path>[^:\s][^:]*):(?P<line>\d+):(?P<col>\d+): (?P<code>\S+) ")


def read_text(output):
    return [(m["path"], int(m["line"]), int(m["col"]), m["code"])
            for m in map(LINE_PATTERN.match, output.splitlines()) if m]


def read_json_records(records):
    return [(r["file_path"], r["line"], r["col"], r["code"]) for r in records]


def read_sarif(output):
    [run] = json.loads(output)["runs"]
    assert run["columnKind"] == "utf16CodeUnits"
    found = []
    for result in run["results"]:
        [location] = result["locations"]
        region = location["physicalLocation"]["region"]
        path = urllib.parse.unquote(location["physicalLocation"]["artifactLocation"]["uri"])
        column = byte_column(path, region["startLine"], region["startColumn"], utf16_length)
        found.append((path, region["startLine"], column, result["ruleId"]))
    return found


def read_junit(output):
    found = []
    for case in ElementTree.fromstring(output.encode()).iter("testcase"):
        failure = case.find("failure")
        path, line, column = failure.text.split(": ")[0].rsplit(":", 2)
        assert (path, line) == (case.get("file"), case.get("line"))
        found.append((path, int(line), int(column), failure.get("type")))
    return found


def read_gitlab(output):
    return [(issue["location"]["path"], issue["location"]["lines"]["begin"], None,
             issue["check_name"]) for issue in json.loads(output)]


def read_github(output):
    pattern = re.compile(r"^::error file=(.*),line=(\d+),col=(\d+)::(\S+) ")
    return [(urllib.parse.unquote(m[1]), int(m[2]), int(m[3]), m[4])
            for m in map(pattern.match, output.splitlines())]


def read_pylint(output):
    pattern = re.compile(r"^(.*):(\d+): \[(\S+)\] ")
    return [(m[1], int(m[2]), None, m[3]) for m in map(pattern.match, output.splitlines())]


READERS = {
    "text": read_text,
    "full": read_text,
    "json": lambda output: read_json_records(json.loads(output)),
    "json-lines": lambda output: read_json_records(map(json.loads, output.splitlines())),
    "sarif": read_sarif,
    "junit": read_junit,
    "gitlab": read_gitlab,
    "github": read_github,
    "pylint": read_pylint,
}


def test_every_format_has_a_reader_here():
    assert READERS.keys() == FORMATS.keys()


@pytest.mark.parametrize("fmt", READERS)
def test_every_finding_reads_back_from_each_format(findings, fmt):
    found = READERS[fmt](render(fmt, findings))
    has_columns = any(column is not None for _, _, column, _ in found)
    expected = [(path, line, col if has_columns else None, code)
                for path, line, col, code, _ in FINDINGS]
    assert found == expected


# --- SARIF --------------------------------------------------------------------------------

def tool_environment(**extra):
    """The environment for third-party tools: without the sanitizer runtime
    that the hardening runs preload, which they were not built for."""
    keep = {name: value for name, value in os.environ.items()
            if name not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    return {**keep, **extra}


@pytest.fixture(scope="session")
def sarif_validator():
    try:
        fetched = subprocess.run([REPO / "scripts" / "fetch-tools.sh"], capture_output=True,
                                 text=True, check=True, timeout=600, env=tool_environment())
    except subprocess.CalledProcessError as error:
        pytest.fail(f"cannot fetch the SARIF validator: {error.stderr}")
    return fetched.stdout.strip()


def test_the_sarif_log_passes_the_validator(findings, make_files, sarif_validator, tmp_path):
    """Also with what plugin rules may report: line 0, a column past the line's end,
    a code that no known rule has, and a path that looks like a URI scheme; and
    with results that a suppressions file let through."""
    make_files({"c:d.py": "x\n"})
    odd = [Violation("c:d.py", 0, 1, "X900", "line 0"), Violation("c:d.py", 1, 40, "X900", "far")]
    context = context_for()
    context.suppressed = findings[:1]
    log = tmp_path / "log.sarif"
    log.write_text(render("sarif", findings + odd, context), encoding="utf-8")
    report = tmp_path / "report.sarif"
    result = subprocess.run(
        [sarif_validator, "validate", str(log), "--output", str(report)],
        capture_output=True, text=True, timeout=300,
        env=tool_environment(DOTNET_SYSTEM_GLOBALIZATION_INVARIANT="1"))
    # The validator exits 0 whatever it finds; its own log tells.
    assert result.returncode == 0, result.stdout + result.stderr
    [run] = json.loads(report.read_text(encoding="utf-8-sig"))["runs"]
    assert all(invocation["executionSuccessful"] for invocation in run["invocations"])
    errors = [r["message"] for r in run["results"] if r.get("level") == "error"]
    assert errors == [], result.stdout


def test_sarif_names_the_tool_and_the_rules_run(findings):
    [run] = json.loads(render("sarif", findings))["runs"]
    driver = run["tool"]["driver"]
    assert (driver["name"], driver["version"]) == ("qv-lint", "1.2.3")
    assert driver["rules"] == [
        {"id": "QV001", "shortDescription": {"text": "Imports must be at module top level"}},
        {"id": "X100"},  # no description: none is given
        {"id": "X200"},
        {"id": "X300"},
    ]
    assert [result["ruleIndex"] for result in run["results"]] == [0, 1, 2, 2, 3]


def test_a_query_rule_is_described_by_its_template_and_its_description():
    rule = QueryRule("X200", "(call function: (identifier) @fn) @finding", "call of {fn}() {{x}}")
    context = ReportContext("1.2.3", [describe_rule(rule, "Debugging output belongs in logs."),
                                      describe_rule(QueryRule("X201", "(pass_statement) @finding", "m"))])
    [run] = json.loads(render("sarif", [], context))["runs"]
    assert run["tool"]["driver"]["rules"] == [
        {"id": "X200", "shortDescription": {"text": "call of <fn>() {x}"},
         "fullDescription": {"text": "Debugging output belongs in logs."}},
        {"id": "X201", "shortDescription": {"text": "m"}},
    ]


def _github_path(output):
    return output.split("file=")[1].split(",")[0]


def _gitlab_path(output):
    return json.loads(output)[0]["location"]["path"]


def _sarif_path(output):
    [run] = json.loads(output)["runs"]
    location = run["results"][0]["locations"][0]["physicalLocation"]["artifactLocation"]
    base = run["originalUriBaseIds"][location["uriBaseId"]]["uri"]
    return urllib.parse.unquote(base + location["uri"])


@pytest.mark.parametrize("git", [".git", None])
@pytest.mark.parametrize("fmt, read", [
    ("github", _github_path), ("gitlab", _gitlab_path), ("sarif", _sarif_path)])
def test_ci_reports_give_paths_from_the_repository_root(tmp_path, git, fmt, read):
    """A run from pkg/sub, which no pyproject.toml makes a project of its own."""
    root = tmp_path / "repo"
    (root / "pkg" / "sub").mkdir(parents=True)
    if git:
        (root / git).mkdir()
    context = context_for(locations={"a.py": (root / "pkg" / "sub", "a.py")})
    path = read(render(fmt, [Violation("a.py", 1, 1, "X100", "m")], context))
    expected = "pkg/sub/a.py" if git else "a.py"  # else from the project's directory
    assert path == (f"{(root if git else root / 'pkg' / 'sub').as_uri()}/{expected}"
                    if fmt == "sarif" else expected)


def test_sarif_uris_are_relative_to_each_project(tmp_path):
    one, two = tmp_path / "one", tmp_path / "two"
    context = context_for(locations={
        "one/pkg/a.py": (one, "pkg/a.py"),
        "two/b.py": (two, "b.py"),
    })
    findings = [Violation(path, 1, 1, "X100", "m") for path in ("one/pkg/a.py", "two/b.py")]
    [run] = json.loads(render("sarif", findings, context))["runs"]
    locations = [result["locations"][0]["physicalLocation"]["artifactLocation"]
                 for result in run["results"]]
    assert locations == [{"uri": "pkg/a.py", "uriBaseId": "PROJECTROOT"},
                         {"uri": "b.py", "uriBaseId": "PROJECTROOT2"}]
    assert run["originalUriBaseIds"] == {"PROJECTROOT": {"uri": one.as_uri() + "/"},
                                         "PROJECTROOT2": {"uri": two.as_uri() + "/"}}


# --- full ---------------------------------------------------------------------------------

@pytest.mark.parametrize("line, col, shown, caret", [
    ("x = 1", 5, "x = 1", "    ^"),
    ('s = "中文"; import sys', 15, 's = "中文"; import sys', " " * 12 + "^"),
    ("\tx = 1", 2, " " * 8 + "x = 1", " " * 8 + "^"),
    ("ab\tc", 4, "ab      c", " " * 8 + "^"),
    ("e\u0301x", 4, "e\u0301x", " ^"),   # a combining accent takes no cell
    ("中x", 3, "中x", "^"),               # inside a character: at its start
    ("ab", 5, "ab", "    ^"),             # past the end: a cell per byte
])
def test_full_puts_the_caret_under_the_column_in_terminal_cells(line, col, shown, caret):
    context = context_for(texts={"a.py": f"{line}\n"})
    output = render("full", [Violation("a.py", 1, col, "X100", "here")], context)
    assert output == f"a.py:1:{col}: X100 here\n1 | {shown}\n  | {caret}\n\n"


def test_full_without_the_line_prints_the_finding_alone():
    context = context_for(texts={"a.py": "x\n"})
    assert render("full", [Violation("gone.py", 1, 1, "X100", "m"),
                           Violation("a.py", 7, 1, "X100", "m")], context) == (
        "gone.py:1:1: X100 m\n\na.py:7:1: X100 m\n\n")


def test_full_in_colour_keeps_the_text_and_adds_escapes():
    finding = [Violation("a.py", 1, 3, "X100", "here")]
    texts = {"a.py": "x = 1\n"}
    plain = render("full", finding, context_for(texts=texts))
    coloured = render("full", finding, context_for(texts=texts), color=True)
    assert "\033[" not in plain and "\033[" in coloured
    assert re.sub(r"\033\[[0-9;]*m", "", coloured) == plain


@pytest.mark.parametrize("mode, environ, terminal, expected", [
    ("auto", {}, True, True),
    ("auto", {}, False, False),
    ("auto", {"TERM": "dumb"}, True, False),
    ("auto", {"NO_COLOR": "1"}, True, False),
    ("auto", {"NO_COLOR": ""}, True, True),
    ("auto", {"FORCE_COLOR": "1"}, False, True),
    ("auto", {"FORCE_COLOR": "0"}, False, False),
    ("auto", {"NO_COLOR": "1", "FORCE_COLOR": "1"}, True, False),
    ("always", {"NO_COLOR": "1"}, False, True),
    ("never", {"FORCE_COLOR": "1"}, True, False),
])
def test_colour_switches(mode, environ, terminal, expected):
    class Stream:
        def isatty(self):
            return terminal

    assert use_color(mode, Stream(), environ) is expected


# --- GitLab -------------------------------------------------------------------------------

def fingerprints(text, *findings):
    context = context_for(texts={"a.py": text})
    return [issue["fingerprint"]
            for issue in json.loads(render("gitlab", [Violation(*f) for f in findings], context))]


def test_a_gitlab_fingerprint_follows_the_line_not_its_number():
    [before] = fingerprints("import os\n", ("a.py", 1, 1, "X100", "m"))
    [moved] = fingerprints("\n\nimport os\n", ("a.py", 3, 1, "X100", "m"))
    [edited] = fingerprints("\n\nimport sys\n", ("a.py", 3, 1, "X100", "m"))
    assert moved == before
    assert edited != before


def test_identical_gitlab_findings_get_distinct_fingerprints():
    first, second, other_line = fingerprints(
        "import os\nimport os\n",
        ("a.py", 1, 1, "X100", "m"), ("a.py", 1, 1, "X100", "m"), ("a.py", 2, 1, "X100", "m"))
    assert len({first, second, other_line}) == 3
    # The first of them keeps the fingerprint it has alone.
    assert fingerprints("import os\nimport os\n", ("a.py", 1, 1, "X100", "m")) == [first]


# --- JUnit --------------------------------------------------------------------------------

UNCHECKED = "could not read bad.py: stream did not contain valid UTF-8"


@pytest.mark.parametrize("findings, unchecked, totals, cases", [
    ([], [], ("1", "0", "0"), [None]),
    ([], [UNCHECKED], ("1", "0", "1"), ["error"]),
    ([Violation("a.py", 1, 1, "X100", "m")], [UNCHECKED], ("2", "1", "1"), ["failure", "error"]),
])
def test_junit_totals_agree_with_the_cases(findings, unchecked, totals, cases):
    """A clean run is one passing case; each file left unchecked is a case in error."""
    context = ReportContext("1.2.3", unchecked=unchecked)
    suites = ElementTree.fromstring(render("junit", findings, context).encode())
    assert (suites.get("tests"), suites.get("failures"), suites.get("errors")) == totals
    assert sum(int(suite.get("tests")) for suite in suites) == int(totals[0])
    found = [next((child.tag for child in case), None) for case in suites.iter("testcase")]
    assert found == cases
    for error in suites.iter("error"):
        assert error.get("message") == error.text == UNCHECKED


def test_junit_groups_by_file_and_survives_characters_xml_cannot_hold(findings):
    findings.append(Violation("a.py", 1, 1, "X100", "bell \x07 here"))
    suites = ElementTree.fromstring(render("junit", findings).encode())
    assert [(suite.get("name"), suite.get("failures")) for suite in suites] == [
        ("a.py", "3"), ("sub/é x.py", "3")]
    assert suites.get("failures") == "6"
