"""--find-query: searching a tree with a query, without a rule table."""

import io
import json

import pytest

from qv_linter import cli

TREE = {
    "pyproject.toml": '[tool.qv-lint]\nexclude = ["build/**"]\n'
                      'per-file-ignores = { "*" = ["*"] }\n',
    "pkg/a.py": "print(x)\nlog(y)  # noqa: FIND\n",
    "pkg/b.py": "def f():\n    print(\n        'é')\n",
    "build/gen.py": "print(generated)\n",
}

PRINTS = ('(call function: (identifier) @fn (#eq? @fn "print") '
          "arguments: (argument_list) @args) @finding")


@pytest.mark.parametrize("jobs", [[], ["-j", "2"]])
def test_find_query_prints_each_match_with_its_captures(make_files, capsys, jobs):
    make_files(TREE)
    assert cli.main(["--find-query", PRINTS, *jobs]) == cli.CLEAN
    assert capsys.readouterr().out == (
        "pkg/a.py:1:1: print(x)\n"
        "    fn: print\n"
        "    args: (x)\n"
        "pkg/b.py:2:5: print(\n"
        "    fn: print\n"
        "    args: (\n")


def test_a_query_without_finding_shows_the_node_its_pattern_matches(make_files, capsys):
    make_files(TREE)
    query = '((call function: (identifier) @fn) (#eq? @fn "log"))\n; a comment with @at\n'
    assert cli.main(["--find-query", query, "pkg"]) == cli.CLEAN
    # noqa comments do not hide matches.
    assert capsys.readouterr().out == "pkg/a.py:2:1: log(y)\n    fn: log\n"


def test_find_query_gives_json(make_files, capsys):
    make_files(TREE)
    assert cli.main(["--find-query", PRINTS, "--output-format", "json", "pkg/b.py"]) == 0
    assert json.loads(capsys.readouterr().out) == [
        {"file_path": "pkg/b.py", "line": 2, "col": 5, "text": "print(",
         "captures": {"fn": "print", "args": "("}}]


@pytest.mark.parametrize("args, status, err", [
    (["--find-query", "(lambda) @finding"], cli.FINDINGS, ""),
    (["--find-query", "(call\n  function: (identifer)) @finding"], cli.ERROR,
     'qv-lint: error: --find-query: line 2, column 14: unknown node kind "identifer"\n'),
    # Without @finding the query is wrapped, and the fault's line is still the query's.
    (["--find-query", "(call)\n(pass_statement (x))"], cli.ERROR,
     'qv-lint: error: --find-query: line 2, column 18: unknown node kind "x"\n'),
    (["--find-query", " ; nothing but a comment\n"], cli.ERROR,
     "qv-lint: error: --find-query: the query is empty\n"),
    (["--find-query", "(call) @finding", "--output-format", "sarif"], cli.ERROR,
     "qv-lint: error: --find-query prints text or json, not sarif\n"),
])
def test_find_query_exit_statuses(make_files, capsys, args, status, err):
    make_files(TREE)
    assert cli.main(args) == status
    assert capsys.readouterr() == ("", err)


def test_find_prints_each_match_of_a_pattern_with_its_metavariables(make_files, capsys):
    make_files({**TREE, "pkg/c.py": "print(a, b)  # two\nprint()\nlog(print)\n"})
    assert cli.main(["--find", "$F($$$ARGS)", "pkg", "-j", "2"]) == cli.CLEAN
    assert capsys.readouterr().out == (
        "pkg/a.py:1:1: print(x)\n"
        "    F: print\n"
        "    ARGS: x\n"
        "pkg/a.py:2:1: log(y)  # noqa: FIND\n"
        "    F: log\n"
        "    ARGS: y\n"
        "pkg/b.py:2:5: print(\n"
        "    F: print\n"
        "    ARGS: 'é'\n"
        "pkg/c.py:1:1: print(a, b)  # two\n"
        "    F: print\n"
        "    ARGS: a, b\n"
        "pkg/c.py:2:1: print()\n"
        "    F: print\n"
        "pkg/c.py:3:1: log(print)\n"
        "    F: log\n"
        "    ARGS: print\n")


def test_find_reads_standard_input_and_gives_json(make_files, capsys, monkeypatch):
    make_files(TREE)
    monkeypatch.setattr("sys.stdin", io.TextIOWrapper(io.BytesIO(b"x = 1\nf(log(y), z)\n")))
    assert cli.main(["--find", "log($ARG)", "--output-format", "json", "-"]) == cli.CLEAN
    assert json.loads(capsys.readouterr().out) == [
        {"file_path": "stdin.py", "line": 2, "col": 3, "text": "log(y), z)",
         "captures": {"ARG": "y"}}]


@pytest.mark.parametrize("args, status, err", [
    (["--find", "lambda: $X"], cli.FINDINGS, ""),
    (["--find", "   "], cli.ERROR, "qv-lint: error: --find: the pattern is empty\n"),
    (["--find", "x", "--find-query", "(x) @finding"], cli.ERROR,
     "qv-lint: error: --find and --find-query cannot be given together\n"),
])
def test_find_exit_statuses(make_files, capsys, args, status, err):
    make_files(TREE)
    assert cli.main(args) == status
    assert capsys.readouterr() == ("", err)


def test_find_names_the_line_and_column_of_a_bad_pattern(make_files, capsys):
    make_files(TREE)
    assert cli.main(["--find", "f(\n  x y)"]) == cli.ERROR
    err = capsys.readouterr().err
    assert err.startswith("qv-lint: error: --find: pattern, line 2, column ")
