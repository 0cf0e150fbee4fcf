"""Suppressions counted per file and rule: old findings pass, new ones fail,
and the counts only ever go down."""

import io
import json
import subprocess
import sys

import pytest

from qv_linter import cli

FILE = "qv-lint-suppressions.json"
CONFIG = "[tool.qv-lint]\n"
# Two old inline imports in a.py, one in b.py, a test function with an if in test_c.py.
OLD = {
    "pyproject.toml": CONFIG,
    "pkg/a.py": "def f():\n    import os\n    import sys\n",
    "b.py": "def g():\n    import os\n",
    "test_c.py": "def test_x():\n    if True:\n        pass\n",
}


@pytest.fixture
def lint(project, monkeypatch, capfd):
    def run(*args, cwd=project, stdin=b""):
        monkeypatch.chdir(cwd)
        monkeypatch.setattr(sys, "stdin", io.TextIOWrapper(io.BytesIO(stdin)))
        returncode = cli.main(["--no-cache", *args])
        stdout, stderr = capfd.readouterr()
        assert "Traceback" not in stderr
        return subprocess.CompletedProcess(args, returncode, stdout, stderr)

    return run


def counts(project):
    return json.loads((project / FILE).read_text())


def test_a_baseline_lets_old_findings_pass_and_fails_on_one_more(lint, make_files, project):
    make_files(OLD)
    assert lint().returncode == 1
    result = lint("--suppress-all")
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "4 findings suppressed.\n")
    text = (project / FILE).read_text()
    assert json.loads(text) == {"b.py": {"QV001": 1}, "pkg/a.py": {"QV001": 2},
                                "test_c.py": {"QV002": 1}}
    assert list(json.loads(text)) == sorted(json.loads(text))
    assert (project / FILE).stat().st_mode & 0o777 == 0o644

    # Lines moved and names changed: the counts still hold.
    make_files({"pkg/a.py": "X = 1\n\n\ndef renamed():\n    import sys\n    import os\n"})
    assert (lint().returncode, lint().stdout) == (0, "")
    # Run again: the file is written the same way.
    lint("--suppress-all")
    assert (project / FILE).read_text() == text

    # One more: every finding of the code in that file is reported, only there.
    make_files({"pkg/a.py": "def f():\n    import os\n    import sys\n    import re\n"})
    result = lint()
    assert result.returncode == 1
    assert result.stdout.splitlines() == [f"pkg/a.py:{line}:5: QV001 Imports must be at module "
                                          "top level" for line in (2, 3, 4)]
    assert "pkg/a.py: 3 QV001 findings where qv-lint-suppressions.json suppresses 2" \
        in result.stderr
    assert "Found 3 findings in 1 file (2 suppressed)." in result.stderr
    assert lint("--no-suppressions").stdout.count("\n") == 5


def test_a_fixed_finding_makes_the_count_prunable_and_strict_mode_fails_until_pruned(
        lint, make_files, project):
    make_files(OLD)
    lint("--suppress-all")
    make_files({"pkg/a.py": "import os\n\n\ndef f():\n    import sys\n"})
    result = lint()
    assert result.returncode == 0
    assert ("warning: pkg/a.py: 1 QV001 finding where qv-lint-suppressions.json suppresses 2: "
            "the suppressions can be tightened (--prune-suppressions)") in result.stderr

    make_files({"pyproject.toml": CONFIG + "suppressions-strict = true\n"})
    result = lint()
    assert result.returncode == 1
    assert "error: pkg/a.py: 1 QV001 finding" in result.stderr

    (project / "b.py").unlink()
    assert lint("--prune-suppressions").returncode == 0
    assert counts(project) == {"pkg/a.py": {"QV001": 1}, "test_c.py": {"QV002": 1}}
    assert (lint().returncode, lint().stderr) == (0, "2 findings suppressed.\n")
    # Back to where it was: the pruned count lets the old finding through no more.
    make_files({"pkg/a.py": OLD["pkg/a.py"]})
    assert lint().returncode == 1


def test_suppress_records_only_its_codes_and_a_partial_run_only_its_files(
        lint, make_files, project):
    make_files(OLD)
    lint("--suppress", "QV002")
    assert counts(project) == {"test_c.py": {"QV002": 1}}
    result = lint()
    assert result.returncode == 1 and "QV002" not in result.stdout

    lint("b.py", "--suppress-all")
    assert counts(project) == {"b.py": {"QV001": 1}, "test_c.py": {"QV002": 1}}
    # A run of one file says nothing about the counts of the others.
    make_files({"pkg/a.py": "x = 1\n"})
    result = lint("b.py", "--prune-suppressions")
    assert (result.returncode, result.stderr) == (0, "1 finding suppressed.\n")
    assert counts(project) == {"b.py": {"QV001": 1}, "test_c.py": {"QV002": 1}}


def test_a_run_of_some_rules_leaves_the_counts_of_the_others(lint, make_files, project):
    make_files(OLD)
    lint("--suppress-all")
    before = counts(project)
    make_files({"pkg/a.py": "def f():\n    import os\n"})
    result = lint("--select", "QV002")
    assert (result.returncode, result.stderr) == (0, "1 finding suppressed.\n")
    assert lint("--select", "QV002", "--prune-suppressions").returncode == 0
    lint("--extend-ignore", "QV001", "--suppress-all")
    assert counts(project) == before


def test_counts_are_per_project_with_project_relative_paths(lint, make_files, project):
    make_files({**OLD, "sub/pyproject.toml": CONFIG, "sub/d.py": "def h():\n    import os\n"})
    lint("--suppress-all", cwd=project / "pkg")  # the current directory does not matter
    lint("--suppress-all", cwd=project / "sub")
    lint("--suppress-all", str(project))
    assert counts(project / "sub") == {"d.py": {"QV001": 1}}
    assert "sub/d.py" not in counts(project)
    assert lint(cwd=project / "pkg").returncode == 0
    assert lint("a.py", cwd=project / "pkg").returncode == 0


def test_standard_input_is_counted_as_the_file_it_stands_for(lint, make_files, project):
    make_files(OLD)
    lint("--suppress", "QV002")
    text = b"def f():\n    import os\n"
    lint("-", "--stdin-filename", "b.py", "--suppress-all", stdin=text)
    lint("-", "--suppress-all", stdin=text)  # stdin.py: no such file
    assert counts(project) == {"b.py": {"QV001": 1}, "test_c.py": {"QV002": 1}}
    assert lint("-", "--stdin-filename", "b.py", stdin=text).returncode == 0


def test_a_file_with_a_syntax_error_keeps_its_other_counts(lint, make_files, project):
    make_files(OLD)
    lint("--suppress-all")
    make_files({"pkg/a.py": "def f(:\n    import os\n"})
    result = lint("--prune-suppressions")
    assert result.returncode == 1 and "E999" in result.stdout
    assert counts(project)["pkg/a.py"] == {"QV001": 2}


def test_sarif_lists_suppressed_results_as_suppressed(lint, make_files):
    make_files(OLD)
    lint("--suppress", "QV002")
    results = json.loads(lint("--output-format", "sarif").stdout)["runs"][0]["results"]
    assert [(result["ruleId"], "suppressions" in result) for result in results] == [
        ("QV001", False), ("QV001", False), ("QV001", False), ("QV002", True)]
    assert results[-1]["suppressions"][0]["kind"] == "external"


@pytest.mark.parametrize("text, problem", [
    ("{", "is not valid JSON"),
    ("[]", "expected an object"),
    ('{"a.py": 3}', '"a.py": expected an object of counts per rule code'),
    ('{"a.py": {"qv1": 1}}', '"a.py": "qv1" is not a rule code'),
    ('{"a.py": {"QV001": 0}}', "expected a positive whole number, not 0"),
    ('{"a.py": {"QV001": true}}', "expected a positive whole number, not True"),
    (b"\xff", "is not valid JSON"),
    ("[" * 100_000, "nested too deeply"),
])
def test_a_faulty_suppressions_file_is_an_error_naming_it(lint, make_files, text, problem):
    make_files({**OLD, FILE: text})
    result = lint()
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr.startswith(f"qv-lint: error: {FILE}")
    assert problem in result.stderr
    # --no-suppressions does not read it.
    assert lint("--no-suppressions").returncode == 1


def test_a_run_that_left_a_file_unchecked_does_not_rewrite_the_counts(
        lint, make_files, project, monkeypatch, tmp_path_factory):
    plugins = tmp_path_factory.mktemp("plugins")
    (plugins / "failing.py").write_text(
        "class Fails:\n    code = 'X100'\n    test_only = False\n"
        "    def check(self, path, text):\n        raise ValueError('no')\n")
    monkeypatch.syspath_prepend(str(plugins))
    make_files(OLD)
    lint("--suppress-all")
    before = (project / FILE).read_text()
    make_files({"pkg/a.py": "x = 1\n"})
    result = lint("--prune-suppressions", "--plugin", "failing:Fails")
    assert result.returncode == 2
    assert "left as it was: not every file could be checked" in result.stderr
    assert (project / FILE).read_text() == before


@pytest.mark.parametrize("args", [["--suppress-all", "--no-suppressions"],
                                  ["--suppress", "qv001"], ["--suppress", ","]])
def test_suppression_options_that_cannot_apply_are_usage_errors(lint, make_files, args):
    make_files(OLD)
    with pytest.raises(SystemExit) as exit_info:
        lint(*args)
    assert exit_info.value.code == 2
