"""Fixes: the edit engine, fix templates of query rules, fixes of AST and
plain plugin rules, and the command's --fix, --diff, --fix-only and --add-noqa."""

import ast
import io
import json
import os
import stat
import sys
import textwrap

import pytest

from qv_linter import AstRule, Edit, QueryRule, Violation, cache, check_files, cli
from qv_linter.fix import engine, files, template
from qv_linter.fix.edit import Fix

PRINT_TO_LOG = """
[tool.qv-lint.rules.X200]
message = "print() call"
query = '(call function: (identifier) @fn (#eq? @fn "print") arguments: (argument_list) @args) @finding'
fix = "log{args}"
"""


def write_project(make_files, rules_toml, files):
    make_files({"pyproject.toml": '[tool.qv-lint]\nselect = ["X*", "E999"]\n'
                + textwrap.dedent(rules_toml), **files})


def run(capfd, *arguments):
    status = cli.main(list(arguments))
    captured = capfd.readouterr()
    return status, captured.out, captured.err


# --- the engine -------------------------------------------------------------


def replace(code, line, col, end_col, text, applicability="safe"):
    return Fix(code, line, col, (Edit(line, col, line, end_col, text),), applicability)


def test_overlapping_fixes_wait_for_the_next_pass():
    data = b"abcdef\n"
    fixes = [replace("A", 1, 1, 4, "X"), replace("B", 1, 3, 5, "Y"), replace("C", 1, 5, 7, "Z"),
             replace("D", 1, 1, 1, "<")]  # an insertion where a replacement starts
    changed, applied, unfit = engine.apply_pass(data, fixes)
    assert (changed, [fix.code for fix in applied], unfit) == (b"XdZ\n", ["A", "C"], [])


def test_edits_outside_the_text_make_a_fix_unfit():
    fixes = [replace("A", 2, 1, 2, "x"), replace("B", 1, 3, 9, "x"), replace("C", 1, 1, 2, "ok")]
    changed, applied, unfit = engine.apply_pass(b"ab\n", fixes)
    assert changed == b"okb\n"
    assert [fix.code for fix in unfit] == ["A", "B"]


def chain_offer(data, findings):
    """Fixes "aa" to "a" one pair at a time: each pass finds the next pairs."""
    text = data.decode()
    fixes, at = [], text.find("aa")
    while at != -1:
        fixes.append(replace("X", 1, at + 1, at + 3, "a"))
        at = text.find("aa", at + 1)
    return fixes


@pytest.mark.parametrize("text, passes_needed", [("x = 'aaaa'\n", 2), ("x = '" + "a" * 2048 + "'\n", 11)])
def test_passes_repeat_until_nothing_changes_at_most_ten_times(text, passes_needed):
    outcome = engine.fix_text(text.encode(), [], chain_offer, lambda data: [], lambda fix: True)
    if passes_needed <= engine.MAX_PASSES:
        assert (outcome.text, outcome.warnings) == (b"x = 'a'\n", [])
    else:
        assert outcome.text.count(b"a") == 2048 >> engine.MAX_PASSES
        assert outcome.warnings == [
            f"fixes were still offered after {engine.MAX_PASSES} passes; the rest is left"]


def test_a_fix_that_breaks_the_syntax_is_rolled_back_and_others_kept():
    def offer(data, findings):
        return [replace("GOOD", 1, 1, 2, "y"), replace("BAD", 2, 1, 2, "(")] if b"x" in data else []

    outcome = engine.fix_text(b"x = 1\nz = 2\n", [], offer, lambda data: [], lambda fix: True)
    assert outcome.text == b"y = 1\nz = 2\n"
    assert outcome.fixed == 1
    assert outcome.warnings == ["the fix of BAD at 2:1 would introduce a syntax error; "
                                "it was not applied"]


@pytest.mark.parametrize("data, compiles", [
    (b"x = 1\n", True),
    # What compile() rejects after parsing the text.
    (b"nonlocal x\n", False),
    (b"def f():\n    x = 1\n    global x\n", False),
    (b'"""doc"""\nx = 1\nfrom __future__ import annotations\n', False),
    (b"return 1\n", False),
    (b"# coding: latin-1\nx = '\xe9'\n", True),
    (b"x = '\xe9'\n", False),
    (b"a = b += 1\n", False),
    (b"x = (\n", False),
    (b"x = 1\0\n", False),
])
def test_the_syntax_check_is_that_of_pythons_compile(data, compiles):
    assert engine.compiles(data) is compiles


@pytest.mark.parametrize("text, old, new, compiles", [
    ("x = 1\ndef f():\n    return g(1)\ny = 2\n", "g(1)", "h(1, 2)", True),
    ("x = 1\ndef f():\n    return g(1)\ny = 2\n", "g(1)", "h(1,", False),
    # A string left open would swallow the statements after the run.
    ("x = 1\ndef f():\n    return g(1)\ny = 2\n", "g(1)", '"""g(1)', False),
    # The statement before on the same line joins the run.
    ("x = 1; y = f(2)\nz = 3\n", "f(2)", "f(2", False),
    ("x = 1; y = f(2)\nz = 3\n", "f(2)", "g(2)", True),
    # Not inside one statement.
    ("x = 1\ny = 2\n", "1\ny", "1\nz", False),
    # Texts whose parse depends on more than each statement.
    ("# coding: latin-1\nx = f(1)\n", "f(1)", "g(1)", False),
    ("from __future__ import barry_as_FLUFL\nx = f(1)\n", "f(1)", "g(1)", False),
    ('"""doc"""\nfrom __future__ import annotations\n', '"""doc"""', "__doc__ = None", False),
    ("import os\nf(1)\n", "f(1)", "from __future__ import annotations", False),
    ("x = 1\nf(x)\n", "f(x)", "global x", False),
])
def test_only_the_changed_statements_are_compiled(make_files, text, old, new, compiles):
    rule = QueryRule("X1", "(identifier) @finding", "m", fix="y")
    rule.record_fix_matches(True)
    check_files([str(make_files({"m.py": text}) / "m.py")], [rule])
    data = text.encode()
    at = data.index(old.encode())
    edit = (at, at + len(old.encode()), new.encode())
    assert engine.changed_statements_compile(data, [edit], rule.top_level_statements(text)) \
        is compiles
    if compiles:  # as compiling the whole text says
        assert engine.compiles(engine.splice(data, [edit]))


def test_no_statements_are_kept_for_a_tree_with_an_error(make_files):
    rule = QueryRule("X1", "(identifier) @finding", "m", fix="y")
    rule.record_fix_matches(True)
    check_files([str(make_files({"m.py": "x = (\n"}) / "m.py")], [rule])
    assert rule.top_level_statements("x = (\n") is None


@pytest.mark.parametrize("data, expected", [
    (b"if x:\r\n    pass\r\n", b"if x:\r\n    a\r\n    b\r\n"),
    (b"\xef\xbb\xbfif x:\n    pass\n", b"\xef\xbb\xbfif x:\n    a\n    b\n"),
])
def test_inserted_line_breaks_follow_the_file_and_a_byte_order_mark_stays(data, expected):
    index = engine.LineIndex(data)
    start = index.offset(2, 5)
    fix = Fix("X", 2, 5, (Edit(2, 5, 2, 9, "a\n    b"),))
    assert engine.apply_pass(data, [fix])[0] == expected
    assert start == data.index(b"pass")


# --- fix templates ------------------------------------------------------------


@pytest.mark.parametrize("table, before, after", [
    # a capture of one node
    (PRINT_TO_LOG, "print(1, x)\n", "log(1, x)\n"),
    # a quantified capture: from its first node to its last, line breaks
    # included; an optional one that took no node is empty; braces doubled
    ('''
     [tool.qv-lint.rules.X201]
     message = "implicit concatenation"
     query = "(assignment right: (concatenated_string (string)+ @parts (identifier)? @none)) @finding"
     fix = "y = {{{parts}}}{none}"
     ''', 'x = "a" \\\n    "b"\n', 'y = {"a" \\\n    "b"}\n'),
    # a multi-line template takes the indentation of the finding's line, and
    # the text of a capture keeps its own
    ('''
     [tool.qv-lint.rules.X202]
     message = "assert"
     query = "(assert_statement (_) @test) @finding"
     fix = "if not {test}:\\n    raise AssertionError"
     ''', "def f(x):\n    assert x > (1 +\n                2)\n",
     "def f(x):\n    if not x > (1 +\n                2):\n        raise AssertionError\n"),
    # in a line indented with tabs, each level of the template's becomes a tab
    ('''
     [tool.qv-lint.rules.X202]
     message = "assert"
     query = "(assert_statement (_) @test) @finding"
     fix = "if not {test}:\\n  raise AssertionError"
     ''', "def f(x):\n\tif x:\n\t\tassert x\n",
     "def f(x):\n\tif x:\n\t\tif not x:\n\t\t\traise AssertionError\n"),
])
def test_templates_fill_in_captures(make_files, capfd, table, before, after):
    write_project(make_files, table, {"m.py": before})
    assert run(capfd, "--fix", "m.py")[0] == cli.CLEAN
    assert (make_files({}) / "m.py").read_text() == after


@pytest.mark.parametrize("fix, indentation, expected", [
    # the template's indent unit is its smallest indentation; what is left
    # of a deeper line after whole units stays spaces; blank lines stay blank
    ("a\n   b\n\n      c\n        d", "\t", "a\n\t\tb\n\n\t\t\tc\n\t\t\t  d"),
    ("a\n    b", "    ", "a\n        b"),  # spaces: the template as written
    ("a\n    b", "", "a\n    b"),  # the top level: nothing tells tabs apart
])
def test_template_lines_take_the_indentation_of_the_finding(fix, indentation, expected):
    assert template.reindented(fix, indentation) == expected


def test_pattern_rule_templates_fill_in_metavariables(make_files, capfd):
    write_project(make_files, '''
        [tool.qv-lint.rules.X203]
        message = "print"
        pattern = "print($FIRST, $$$REST)"
        fix = "log($FIRST, {$$$REST}, $$$NONE)"
        [tool.qv-lint.rules.X204]
        message = "len == 0"
        pattern = "len($X) == 0"
        fix = "not $X"
        ''', {"m.py": "print(a, b,\n      c)\nif len(x) == 0: pass\n"})
    # $$$NONE is not a metavariable: the table is refused
    assert "rule X203: fix: $NONE names no metavariable of the pattern" in run(capfd, "m.py")[2]
    text = (make_files({}) / "pyproject.toml").read_text().replace(", $$$NONE", "")
    make_files({"pyproject.toml": text})
    assert run(capfd, "--fix", "m.py")[0] == cli.CLEAN
    assert (make_files({}) / "m.py").read_text() == "log(a, {b,\n      c})\nif not x: pass\n"


@pytest.mark.parametrize("table, error", [
    ('fix = "log({nothing})"', "rule X200: fix: {nothing} names no capture of the query"),
    ('fix = "x"\nfix-applicability = "maybe"', 'fix-applicability: "maybe" is neither'),
    ("fix = 1", "`fix` must be a string"),
])
def test_a_faulty_fix_is_an_error_of_the_table(make_files, capfd, table, error):
    write_project(make_files, PRINT_TO_LOG.replace('fix = "log{args}"', table), {"m.py": ""})
    status, _, err = run(capfd, "m.py")
    assert status == cli.ERROR and error in err


def test_query_rule_objects_take_a_fix():
    rule = QueryRule("X1", "(identifier) @finding", "m", fix="y", fix_applicability="unsafe")
    assert (rule.fix, rule.fix_applicability) == ("y", "unsafe")
    assert QueryRule("X1", "(identifier) @finding", "m").fix is None
    assert rule.fix_matches("é = x\n") == [((1, 1, 1, 3), {"finding": (1, 1, 1, 3)}),
                                           ((1, 6, 1, 7), {"finding": (1, 6, 1, 7)})]


def test_fix_matches_kept_by_a_check_run_are_those_of_a_parse(make_files):
    rules = [QueryRule("X1", pattern="f($$$ARGS)", message="m", fix="g($$$ARGS)"),
             QueryRule("X2", "(call function: (identifier) @fn arguments: (argument_list) @args)"
                             " @finding", "m", fix="{fn}{args}")]
    text = "é = f(1, f(2))\nf()\n"
    parsed = [rule.fix_matches(text) for rule in rules]
    path = make_files({"m.py": text}) / "m.py"
    for rule in rules:
        rule.record_fix_matches(True)
    check_files([str(path)], rules)
    assert [rule.fix_matches(text) for rule in rules] == parsed
    for rule in rules:
        rule.record_fix_matches(False)
    assert [rule.fix_matches(text) for rule in rules] == parsed


# --- AST rules and plain plugin rules -------------------------------------------


class DoubleNegation(AstRule):
    code = "X300"
    message = "not not"

    def visit_UnaryOp(self, node):
        if isinstance(node.op, ast.Not) and isinstance(node.operand, ast.UnaryOp) \
                and isinstance(node.operand.op, ast.Not):
            inner = node.operand.operand
            self.report(node, fix=Edit(node.lineno, node.col_offset + 1,
                                       inner.lineno, inner.col_offset + 1, "bool("), )


class Parenthesised(AstRule):
    """Adds the closing parenthesis that DoubleNegation's edit leaves open: two
    edits applied together."""

    code = "X301"
    message = "not not"
    fix_applicability = "unsafe"

    def visit_UnaryOp(self, node):
        if isinstance(node.op, ast.Not) and isinstance(node.operand, ast.UnaryOp) \
                and isinstance(node.operand.op, ast.Not):
            inner = node.operand.operand
            self.report(node, fix=[
                Edit(node.lineno, node.col_offset + 1, inner.lineno, inner.col_offset + 1, "bool("),
                Edit(inner.end_lineno, inner.end_col_offset + 1,
                     inner.end_lineno, inner.end_col_offset + 1, ")")])


class TrailingSpaces:
    """A plain plugin rule with fixes."""

    code = "X400"
    test_only = False
    allow_noqa = True

    def check(self, path, text):
        return [Violation(path, number, len(line.rstrip(b" ")) + 1, self.code, "trailing")
                for number, line in enumerate(text.encode().split(b"\n"), start=1)
                if line.endswith(b" ")]

    def fix_edits(self, path, text, finding):
        line = text.encode().split(b"\n")[finding.line - 1]
        return Edit(finding.line, finding.col, finding.line, len(line) + 1, "")


def test_ast_and_plain_rules_fix_and_unsafe_fixes_wait_for_their_option(
        make_files, capfd, monkeypatch):
    write_project(make_files, "", {"m.py": "x = not not y   \n"})
    plugins = ["--plugin", f"{__name__}:Parenthesised", "--plugin", f"{__name__}:TrailingSpaces"]
    status, out, err = run(capfd, "--fix", *plugins, "m.py")
    assert (make_files({}) / "m.py").read_text() == "x = not not y\n"
    assert (status, out) == (cli.FINDINGS, "m.py:1:5: X301 not not\n")
    assert "Fixed 1 finding; 1 finding in 1 file remain." in err
    assert run(capfd, "--fix", "--unsafe-fixes", *plugins, "m.py")[0] == cli.CLEAN
    assert (make_files({}) / "m.py").read_text() == "x = bool(y)\n"


def test_a_fix_that_would_break_the_file_is_not_applied(make_files, capfd):
    write_project(make_files, "", {"m.py": "x = not not y\n"})
    status, _, err = run(capfd, "--fix", "--plugin", f"{__name__}:DoubleNegation", "m.py")
    assert status == cli.FINDINGS
    assert "m.py: the fix of X300 at 1:5 would introduce a syntax error" in err
    assert (make_files({}) / "m.py").read_text() == "x = not not y\n"


@pytest.mark.parametrize("text, rule", [
    # A future import must come first; a global declaration, before the name's use.
    ('"""doc"""\nfrom __future__ import annotations\n',
     'query = "(module . (expression_statement (string)) @finding)"\nfix = "__doc__ = None"'),
    ("import os\nenable()\n",
     'pattern = "enable()"\nfix = "from __future__ import annotations"'),
    ("x = 1\ndeclare(x)\n", 'pattern = "declare($N)"\nfix = "global $N"'),
])
def test_a_fix_that_breaks_a_rule_across_statements_is_not_applied(make_files, capfd, text, rule):
    write_project(make_files, f'[tool.qv-lint.rules.X310]\nmessage = "m"\n{rule}\n', {"m.py": text})
    status, _, err = run(capfd, "--no-cache", "--fix", "m.py")
    assert status == cli.FINDINGS
    assert "m.py: the fix of X310 at " in err and "would introduce a syntax error" in err
    assert (make_files({}) / "m.py").read_text() == text


def test_a_fix_of_a_node_ending_in_a_comment_keeps_the_crlf_line_ending(make_files, capfd):
    rule = 'query = "(if_statement condition: (false)) @finding"\nfix = "pass"'
    write_project(make_files, f'[tool.qv-lint.rules.X320]\nmessage = "m"\n{rule}\n',
                  {"m.py": "def f():\r\n    if False:\r\n        g()  # old\r\n    return 1\r\n"})
    assert run(capfd, "--no-cache", "--fix", "m.py")[0] == cli.CLEAN
    assert (make_files({}) / "m.py").read_bytes() == b"def f():\r\n    pass\r\n    return 1\r\n"


UNWRAP_PARENTHESES = """
[tool.qv-lint.rules.X305]
message = "parentheses"
query = "(parenthesized_expression (_) @inner) @finding"
fix = "{inner}"
fix-applicability = "unsafe"
"""

POLYNOMIAL = "def f(q, r):\n    return (((((((0 * r +\n" + "".join(
    f"{' ' * 18}{k}) * r +\n" for k in range(1, 7)) + f"{' ' * 18}7) * q\n"


# The pairs that hold a line break and no other pair cannot go: each is
# refused once, however the fixes inside it change the text it covers, and
# the passes that only refuse do not use up the ten.
@pytest.mark.parametrize("text, fixed, refused", [
    ("def f():\n    return (((x +\n              1) * 2) +\n            3)\n",
     "def f():\n    return (x +\n              1 * 2 +\n            3)\n", ["2:12"]),
    (POLYNOMIAL, POLYNOMIAL.replace("(" * 7, "(").replace(") * r", " * r"), ["2:12"]),
])
def test_a_fix_that_breaks_the_syntax_is_refused_once_and_a_second_fix_changes_nothing(
        make_files, capfd, text, fixed, refused):
    write_project(make_files, UNWRAP_PARENTHESES, {"m.py": text})
    for _ in range(2):
        _, _, err = run(capfd, "--fix", "--unsafe-fixes", "--no-cache", "m.py")
        assert (make_files({}) / "m.py").read_text() == fixed
        assert [line for line in err.splitlines() if "warning" in line] == [
            f"qv-lint: warning: m.py: the fix of X305 at {at} would introduce a syntax error; "
            "it was not applied" for at in refused]


# --- the command --------------------------------------------------------------


def test_diff_prints_what_fix_would_change_and_changes_nothing(make_files, capfd):
    write_project(make_files, PRINT_TO_LOG, {"a.py": "x = 1\nprint(x)\n", "b.py": "y = 2\n"})
    status, out, _ = run(capfd, "--diff", ".")
    assert status == cli.FINDINGS
    assert out == ("--- a/a.py\n+++ b/a.py\n@@ -1,2 +1,2 @@\n x = 1\n-print(x)\n+log(x)\n")
    assert (make_files({}) / "a.py").read_text() == "x = 1\nprint(x)\n"
    assert run(capfd, "--diff", "b.py")[:2] == (cli.CLEAN, "")


def test_fix_keeps_mode_line_endings_and_reports_fixed_and_remaining(make_files, capfd):
    write_project(make_files, PRINT_TO_LOG, {
        "m.py": b"\xef\xbb\xbfprint(1)\r\ndef f():\r\n    print(2)\r\n",
        "n.py": "print(3)\n"})
    (make_files({}) / "m.py").chmod(0o754)
    status, out, err = run(capfd, "--fix", "--output-format", "json", "m.py", "n.py")
    assert (status, json.loads(out)) == (cli.CLEAN, [])
    assert "Fixed 3 findings; none remain." in err
    path = make_files({}) / "m.py"
    assert path.read_bytes() == b"\xef\xbb\xbflog(1)\r\ndef f():\r\n    log(2)\r\n"
    assert stat.S_IMODE(path.stat().st_mode) == 0o754
    # a second run finds nothing to fix; the cache holds the file's new state
    assert run(capfd, "--fix", "m.py", "n.py")[:2] == (cli.CLEAN, "")
    [cache_file] = (make_files({}) / ".qv_lint_cache" / f"v{cache.FORMAT}").glob("*.json")
    entries = json.loads(cache_file.read_text())["entries"]
    assert entries["m.py"][0] == path.stat().st_size


def test_fix_only_reports_only_what_it_could_not_fix(make_files, capfd):
    write_project(make_files, PRINT_TO_LOG.replace('fix = "log{args}"',
                                                   'fix = "log{args}"\nfix-applicability = "unsafe"')
                  + '[tool.qv-lint.rules.X210]\nmessage = "pass"\nquery = "(pass_statement) @finding"\n',
                  {"m.py": "print(1)\npass\n"})
    status, out, _ = run(capfd, "--fix-only", "m.py")
    assert (status, out) == (cli.FINDINGS, "m.py:1:1: X200 print() call\n")


class EditsTheFile(TrailingSpaces):
    """Changes the file on the disk while it is being fixed."""

    def fix_edits(self, path, text, finding):
        with open(CHANGED, "a") as file:
            file.write("# changed\n")
        return super().fix_edits(path, text, finding)


CHANGED = None


def test_a_file_changed_during_the_run_is_not_written(make_files, capfd, monkeypatch):
    write_project(make_files, "", {"m.py": "x = 1  \n"})
    monkeypatch.setattr(sys.modules[__name__], "CHANGED", str(make_files({}) / "m.py"))
    status, _, err = run(capfd, "--fix", "--plugin", f"{__name__}:EditsTheFile", "m.py")
    assert status == cli.ERROR
    assert "m.py changed while it was being fixed; it was not written" in err
    assert (make_files({}) / "m.py").read_text() == "x = 1  \n# changed\n"


def test_standard_input_is_fixed_to_standard_output(make_files, capfd, monkeypatch):
    write_project(make_files, PRINT_TO_LOG, {})
    monkeypatch.setattr(sys, "stdin", io.TextIOWrapper(io.BytesIO(b"print(1)\n")))
    assert run(capfd, "--fix", "-")[:2] == (cli.CLEAN, "log(1)\n")


@pytest.mark.parametrize("option, status, out, warning", [
    ("--fix", cli.FINDINGS, "{path}:1:1: X200 print() call\n", "cannot fix {path}: not a regular file"),
    ("--fix-only", cli.FINDINGS, "{path}:1:1: X200 print() call\n", "cannot fix {path}"),
    ("--diff", cli.FINDINGS, "", "cannot fix {path}"),
    ("--add-noqa", cli.ERROR, "", "cannot add noqa comments to {path}: not a regular file"),
])
def test_a_pipe_is_read_once_and_left_unfixed(make_files, capfd, option, status, out, warning):
    # As a shell's <(...) gives it: read a second time, it would be empty
    # (a named pipe without a writer would keep the run waiting).
    write_project(make_files, PRINT_TO_LOG, {})
    read_end, write_end = os.pipe()
    os.write(write_end, b"print(1)\n")
    os.close(write_end)
    path = f"/dev/fd/{read_end}"
    try:
        result = run(capfd, "--config", str(make_files({})), option, path)
    finally:
        os.close(read_end)
    assert result[:2] == (status, out.format(path=path))
    assert result[2].count(warning.format(path=path)) == 1


@pytest.mark.parametrize("option", ["--fix", "--add-noqa"])
def test_a_file_the_user_may_not_write_is_not_replaced(make_files, capfd, monkeypatch, option):
    write_project(make_files, PRINT_TO_LOG, {"m.py": "print(1)\n"})
    may_write = files.os.access
    monkeypatch.setattr(files.os, "access", lambda path, mode, **keywords: (
        not (path.endswith("m.py") and mode & os.W_OK) and may_write(path, mode, **keywords)))
    status, _, err = run(capfd, option, "m.py")
    assert status == cli.ERROR
    assert "cannot write m.py: Permission denied" in err
    assert (make_files({}) / "m.py").read_text() == "print(1)\n"


@pytest.mark.parametrize("name, shown", [("x\ny.py", "x\\ny.py"), ("e\x1b[2J.py", "e\\x1b[2J.py")])
def test_diff_headers_escape_control_characters_of_names(make_files, capfd, name, shown):
    write_project(make_files, PRINT_TO_LOG, {name: "print(1)\n"})
    status, out, _ = run(capfd, "--diff", name)
    assert status == cli.FINDINGS
    assert out.startswith(f"--- a/{shown}\n+++ b/{shown}\n@@ -1 +1 @@\n")


# --- noqa comments ------------------------------------------------------------


def test_add_noqa_adds_or_extends_comments_once(make_files, capfd):
    write_project(make_files, PRINT_TO_LOG + '''
        [tool.qv-lint.rules.X220]
        message = "name"
        query = '((identifier) @finding (#eq? @finding "x"))'
        [tool.qv-lint.rules.X221]
        message = "never silenced"
        query = "(pass_statement) @finding"
        allow-noqa = false
        ''', {"m.py": 'print(x)  # noqa: X999\ny = f(x, """\n  """)\nx = "# noqa: A1"\npass\n'})
    status, _, err = run(capfd, "--add-noqa", "m.py")
    assert status == cli.CLEAN
    assert (make_files({}) / "m.py").read_text() == (
        'print(x)  # noqa: X999, X200, X220\ny = f(x, """\n  """)\nx = "# noqa: A1"\npass\n')
    assert "m.py:2: a noqa comment cannot go at the end of this line" in err
    assert "m.py:4: a noqa comment cannot go" in err  # the first noqa text is in a string
    assert "m.py:5:" not in err
    assert run(capfd, "--add-noqa", "m.py")[0] == cli.CLEAN
    assert (make_files({}) / "m.py").read_text().startswith("print(x)  # noqa: X999, X200, X220\n")


def test_a_file_that_had_a_syntax_error_is_still_fixed():
    def offer(data, findings):
        return [replace("X", 1, 1, 2, "y")] if data.startswith(b"x") else []

    outcome = engine.fix_text(b"x = (\n", [], offer, lambda data: [], lambda fix: True)
    assert (outcome.text, outcome.warnings) == (b"y = (\n", [])


class FixFails(TrailingSpaces):
    """Finds what TrailingSpaces finds, and fails to fix it."""

    code = "X401"

    def fix_edits(self, path, text, finding):
        raise RuntimeError("no fix today")


@pytest.mark.parametrize("cached", [False, True])
def test_workers_change_nothing_of_what_fix_prints_or_writes(make_files, capfd, monkeypatch,
                                                             cached):
    # Chains that take several passes, a pass rolled back, a rule that fails.
    files = {f"pkg/m{number}.py": f"print({number})\nx = print(print({number}))\n"
             for number in range(6)}
    files |= {"pkg/broken.py": "x = not not y\nprint(x)\n", "pkg/fails.py": "print(1)  \n"}
    write_project(make_files, PRINT_TO_LOG, {**files, **{"copy/" + path: text
                                                         for path, text in files.items()}})
    root = make_files({})
    plugins = ["--plugin", f"{__name__}:DoubleNegation", "--plugin", f"{__name__}:FixFails"]
    cache = [] if cached else ["--no-cache"]

    def fix(jobs, *options):
        if cached:  # the check run caches the findings that --fix then fixes
            assert run(capfd, *plugins, "-j", jobs, *options, "pkg")[0] == cli.FINDINGS
        return run(capfd, "--fix", *plugins, *cache, "-j", jobs, *options, "pkg")

    one = fix("1")
    monkeypatch.chdir(root / "copy")
    two = fix("2", "--config", str(root))
    assert one == two and one[0] == cli.ERROR
    for path in files:
        assert (root / path).read_text() == (root / "copy" / path).read_text()
    assert (root / "pkg/m1.py").read_text() == "log(1)\nx = log(log(1))\n"
    assert (root / "pkg/broken.py").read_text() == "x = not not y\nlog(x)\n"
    assert one[2].index("pkg/broken.py: the fix of X300") \
        < one[2].index("cannot fix pkg/fails.py: rule X401: fix_edits failed")