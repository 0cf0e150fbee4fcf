"""Query rules: the QueryRule type, its run inside check_files, and the command's tables."""

import pathlib
import textwrap

import pytest

from qv_linter import QueryRule, Violation, check_files, cli, query_rules
from qv_linter._native import TreeErrorRule, compile_query_rule, deferred_query_rule
from qv_linter.plugins import for_engine
from qv_linter.query_rules import explain, load_query_rules

PRINT_CALL = '(call function: (identifier) @fn (#eq? @fn "print")) @finding'

SELECT_OURS = '[tool.qv-lint]\nselect = ["X*", "E*"]\n'

SOURCES = {
    "pyproject.toml": SELECT_OURS,
    "a.py": "print(1)\ndef f():\n    import os\n    print(os)\n",
    "test_b.py": "x = (\n",
    "c.py": "import sys\nprint(sys)  # noqa: X200\n",
}


def fields(findings):
    return [(f.file_path, f.line, f.col, f.code, f.message) for f in findings]


PYTHON_FILES = sorted(path for path in SOURCES if path.endswith(".py"))


def test_check_reports_each_finding_at_its_node(make_files):
    rule = QueryRule("X200", PRINT_CALL, "call of {fn}() left in the code")
    assert fields(rule.check("m.py", "if x:\n    print(1)\n")) == [
        ("m.py", 2, 5, "X200", "call of print() left in the code")]


def test_the_check_run_gives_what_check_gives_at_the_rules_place(make_files, plugin_rule):
    make_files(SOURCES)
    query = QueryRule("X200", PRINT_CALL, "{fn}", allow_noqa=False)
    relational = QueryRule("X201", "(import_statement) @finding", "import",
                           inside="(function_definition) @scope")
    errors = TreeErrorRule("E900")
    before = plugin_rule("X100", findings=lambda path, text: [Violation(path, 9, 9, "X100", "p")])
    rules = [before, query, relational, errors, plugin_rule("X101")]

    found = fields(check_files(PYTHON_FILES, rules))

    expected = []
    for path in PYTHON_FILES:
        expected += [(path, 9, 9, "X100", "p")]
        for rule in (query, relational, errors):
            expected += fields(rule.check(path, SOURCES[path]))
    assert found == expected
    assert [f[3] for f in found if f[0] == "a.py"] == ["X100", "X200", "X200", "X201"]
    assert ("test_b.py", 1, 1, "E900", "syntax error") in found
    # allow_noqa=False: the comment suppresses nothing.
    assert ("c.py", 2, 1, "X200", "print") in found


def test_the_command_hands_native_rules_to_the_engine_as_they_are():
    # Wrapped, they would parse every file again through check().
    rules = [QueryRule("X200", PRINT_CALL, "m"), TreeErrorRule("E900")]
    assert all(given is rule for given, rule in zip(for_engine(rules), rules))


def test_selection_noqa_and_test_only_apply_as_to_any_plugin_rule(make_files):
    make_files({**SOURCES, "pyproject.toml": SELECT_OURS + 'ignore = ["X201"]\n'})
    rules = [QueryRule("X200", PRINT_CALL, "m"),
             QueryRule("X201", PRINT_CALL, "m"),
             QueryRule("X202", "(module) @finding", "m", test_only=True)]
    found = check_files(PYTHON_FILES, rules)
    assert [(f.file_path, f.line, f.code) for f in found] == [
        ("a.py", 1, "X200"), ("a.py", 4, "X200"), ("test_b.py", 1, "X202")]


def test_attributes_are_read_only_and_the_type_is_final():
    rule = QueryRule("X200", PRINT_CALL, "m", test_only=True, allow_noqa=False,
                     inside="(block) @scope", not_has=["(call) @part", "(list) @part"])
    assert (rule.code, rule.query, rule.message, rule.test_only, rule.allow_noqa) == (
        "X200", PRINT_CALL, "m", True, False)
    assert (rule.inside, rule.not_inside, rule.has, rule.not_has) == (
        ("(block) @scope",), (), (), ("(call) @part", "(list) @part"))
    with pytest.raises(AttributeError):
        rule.code = "X1"
    with pytest.raises(TypeError):
        type("Sub", (QueryRule,), {})


@pytest.mark.parametrize("arguments, keywords, error", [
    (("x200", PRINT_CALL, "m"), {},
     'rule "x200": a code is an upper-case letter followed by upper-case letters or digits'),
    (("X200", "(call", "m"), {}, "rule X200: query, line 1, column 6: invalid syntax"),
    (("X200", "(call)", "m"), {}, "rule X200: query: no @finding capture"),
    (("X200", "(call) @finding", "{fn}"), {},
     "rule X200: message: {fn} names no capture of the query"),
    (("X200", "(call) @finding", "m"), {"has": "(block) @scope"}, "rule X200: has: no @part capture"),
])
def test_bad_arguments_raise_value_error(arguments, keywords, error):
    with pytest.raises(ValueError) as raised:
        QueryRule(*arguments, **keywords)
    assert str(raised.value) == error


@pytest.mark.parametrize("keyword", ["inside", "not_inside", "has", "not_has"])
@pytest.mark.parametrize("empty", [(), []])
def test_the_default_of_a_relation_may_be_given(keyword, empty):
    rule = QueryRule("X200", PRINT_CALL, "m", **{keyword: empty})
    assert getattr(rule, keyword) == ()
    [finding] = rule.check("a.py", "print(1)\n")
    assert (finding.line, finding.col) == (1, 1)


@pytest.mark.parametrize("arguments, keywords", [
    ((1, PRINT_CALL, "m"), {}),
    (("X200", PRINT_CALL, "m", True), {}),
    (("X200", PRINT_CALL, "m"), {"test_only": "yes"}),
    (("X200", PRINT_CALL, "m"), {"inside": [1]}),
    (("X200", PRINT_CALL, "m"), {"outside": "(block) @scope"}),
])
def test_arguments_of_the_wrong_type_raise_type_error(arguments, keywords):
    with pytest.raises(TypeError):
        QueryRule(*arguments, **keywords)


def write_config(make_files, rules_toml, section="qv-lint"):
    make_files({
        "pyproject.toml": f'[tool.{section}]\nselect = ["X*"]\n' + textwrap.dedent(rules_toml),
        "m.py": "print(1)\ndef f():\n    import os\n",
    })


def test_the_command_runs_the_declared_rules_after_the_plugins(make_files, capfd):
    write_config(make_files, """
        [tool.qv-linter.rules.X300]
        query = "(module) @finding"
        message = "not the section in use"

        [tool.qv-lint.rules.X200]
        message = "call of {fn}() left in the code"
        query = '(call function: (identifier) @fn (#eq? @fn "print")) @finding'
        description = "Debugging output."

        [tool.qv-lint.rules.X201]
        message = "import inside a function or class"
        query = "[(import_statement) (import_from_statement)] @finding"
        inside = ["(function_definition) @scope", "(class_definition) @scope"]
        allow-noqa = false
        """)
    assert cli.main(["m.py", "-q"]) == cli.FINDINGS
    assert capfd.readouterr().out == (
        "m.py:1:1: X200 call of print() left in the code\n"
        "m.py:3:5: X201 import inside a function or class\n")


def test_the_other_section_is_read_when_the_first_is_absent(make_files, capfd):
    write_config(make_files, """
        [tool.qv-linter.rules.X300]
        query = "(import_statement) @finding"
        message = "import"
        """, section="qv-linter")
    assert cli.main(["m.py", "-q"]) == cli.FINDINGS
    assert capfd.readouterr().out == "m.py:3:5: X300 import\n"


@pytest.mark.parametrize("table, error", [
    ('[tool.qv-lint.rules.X200]\nquery = "(cal) @finding"\nmessage = "m"',
     'rule X200: query, line 1, column 2: unknown node kind "cal"'),
    ('[tool.qv-lint.rules.X200]\nquery = """\n(call) @finding\n  (#match? @finding "[")"""\nmessage = "m"',
     'rule X200: query, line 2, column 3: invalid regular expression "[": missing ]: ['),
    ('[tool.qv-lint.rules.X200]\nquery = "(call) @finding (#set! a b)"\nmessage = "m"',
     "rule X200: query, line 1, column 17: directive #set! is not supported"),
    ('[tool.qv-lint.rules.X200]\nquery = "(call) @finding"\nmessage = "{f}"',
     "rule X200: message: {f} names no capture of the query"),
    ('[tool.qv-lint.rules.X200]\nquery = "(call) @finding"\nmessage = "m"\ninside = "(block)"',
     "rule X200: inside: no @scope capture"),
    ('[tool.qv-lint.rules.X200]\nquery = "(call) @finding"\nmessage = "m"\n'
     'has = ["(block) @part", "(blok) @part"]',
     'rule X200: has (query 2), line 1, column 2: unknown node kind "blok"'),
    ('[tool.qv-lint.rules.x2]\nquery = "(call) @finding"\nmessage = "m"',
     'rule "x2": a code is an upper-case letter followed by upper-case letters or digits'),
    ('[tool.qv-lint.rules.QV001]\nquery = "(call) @finding"\nmessage = "m"',
     "rule QV001: a built-in rule's code cannot be redefined"),
    ('[tool.qv-lint.rules.X200]\nquery = "(call) @finding"', "rule X200: `message` is missing"),
    ('[tool.qv-lint.rules.X200]\nquery = "(call) @finding"\nmessage = "m"\ntest-only = "no"',
     "rule X200: `test-only` must be true or false"),
    ('[tool.qv-lint.rules.X200]\nquery = 1\nmessage = "m"', "rule X200: `query` must be a string"),
    ('[tool.qv-lint.rules.X200]\nquery = "(call) @finding"\nmessage = "m"\nnot-has = []',
     "rule X200: `not-has` must be a query, a table with `pattern`, or a non-empty list of them"),
    ('[tool.qv-lint.rules.X200]\nquery = "(call) @finding"\nmessage = "m"\nquerry = "x"',
     "rule X200: unknown key `querry`"),
    ('[tool.qv-lint]\nrules = ["X200"]', "`rules` must be a table of rule tables"),
    ('[tool.qv-lint.rules]\nX200 = "(call) @finding"', "rule X200: must be a table"),
])
def test_a_faulty_table_stops_the_command_before_any_file(make_files, capfd, table, error):
    make_files({"pyproject.toml": table + "\n", "m.py": "import os\ndef f():\n    import os\n"})
    for _ in range(2):  # the cache never vouches for a faulty table
        assert cli.main(["m.py"]) == cli.ERROR
        captured = capfd.readouterr()
        assert captured.out == ""
        assert captured.err == f"qv-lint: error: pyproject.toml: {error}\n"


@pytest.mark.parametrize("args", [(), ("--show-files",), ("--test-rules",), ("--no-cache",)])
def test_every_faulty_table_is_named_in_file_order(make_files, capfd, args):
    make_files({"m.py": "f()\n", "pyproject.toml": textwrap.dedent("""
        [tool.qv-lint.rules.R1]
        message = "m"
        query = "(cal) @finding"
        [tool.qv-lint.rules.R2]
        message = "m"
        query = "(call) @finding"
        [tool.qv-lint.rules.R3]
        message = "m"
        querry = "(call) @finding"
        [tool.qv-lint.rules.R4]
        message = "m"
        pattern = "f($A"
        """)})
    assert cli.main(list(args)) == cli.ERROR
    captured = capfd.readouterr()
    assert captured.out == ""
    assert captured.err.splitlines() == [
        'qv-lint: error: pyproject.toml: rule R1: query, line 1, column 2: unknown node kind "cal"',
        "qv-lint: error: pyproject.toml: rule R3: unknown key `querry`",
        "qv-lint: error: pyproject.toml: rule R4: pattern, line 1, column 1: invalid syntax"]


def test_a_deferred_rule_compiles_only_when_a_check_needs_it(make_files):
    make_files({"m.py": "f()\n"})
    faulty = deferred_query_rule("X1", "(cal) @finding", "m")
    fault = 'rule X1: query, line 1, column 2: unknown node kind "cal"'
    assert check_files([], [faulty]) == []
    for needs_it in (lambda: check_files(["m.py"], [faulty]), lambda: faulty.check("m.py", "f()"),
                     lambda: faulty.fix_matches("f()"), lambda: compile_query_rule(faulty)):
        with pytest.raises(ValueError) as raised:
            needs_it()
        assert str(raised.value) == fault
    rule = deferred_query_rule("X1", "(call) @finding", "m")
    assert fields(check_files(["m.py"], [rule])) == [("m.py", 1, 1, "X1", "m")]


def test_rules_that_compiled_before_are_compiled_only_to_check_a_file(
        make_files, monkeypatch, capfd):
    write_config(make_files, """
        [tool.qv-lint.rules.X200]
        query = "(call) @finding"
        message = "call"

        [tool.qv-lint.rules.X201]
        pattern = "import $M"
        message = "import"
        """)
    compiled = []
    monkeypatch.setattr(query_rules, "compile_query_rule",
                        lambda rule: compiled.append(rule.code) or compile_query_rule(rule))

    def compiles(*args):
        compiled.clear()
        cli.main(["m.py", *args])
        assert capfd.readouterr().out
        return compiled

    assert compiles() == ["X200", "X201"]
    assert compiles() == []  # warm
    assert compiles("--explain", "X201") == []
    assert compiles("--no-cache") == ["X200", "X201"]
    pyproject = pathlib.Path("pyproject.toml")
    pyproject.write_text(pyproject.read_text().replace('"call"', '"a call"'))
    assert compiles() == ["X200", "X201"]


def test_explain_shows_message_description_query_and_relations(make_files, capfd):
    write_config(make_files, """
        [tool.qv-lint.rules.X201]
        message = "import inside a function or class"
        description = "Imports belong at the top."
        query = "(import_statement) @finding"
        inside = ["(function_definition) @scope", "(class_definition) @scope"]
        """)
    [declared] = load_query_rules(None)
    assert explain(declared) == textwrap.dedent("""\
        X201 (query rule)
        message: import inside a function or class
        description: Imports belong at the top.
        query:
            (import_statement) @finding
        inside:
            (function_definition) @scope
        inside:
            (class_definition) @scope""")
    assert cli.main(["--explain", "X201"]) == cli.CLEAN
    assert capfd.readouterr().out == explain(declared) + "\n"
