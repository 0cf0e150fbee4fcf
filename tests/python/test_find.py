"""--find-query: searching a tree with a query, without a rule table."""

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
