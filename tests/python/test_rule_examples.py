"""Rules tested against their examples: markers, --test-rules and qv_linter.testing."""

import ast
import textwrap

import pytest

from qv_linter import AstRule, QueryRule, Violation, cli, testing
from qv_linter.rule_tests import ExampleError, Expected, expected_findings

PRINT_CALL = '(call function: (identifier) @fn (#eq? @fn "print")) @finding'


class NoPrint(AstRule):
    """print() calls."""

    code = "X100"
    message = "print() call"
    valid = ["log(x)", "print  # a name, not a call"]
    invalid = ["print(x)", "if x:\n    print(x)  # expect: X100\n"]

    def visit_Call(self, node):
        if isinstance(node.func, ast.Name) and node.func.id == "print":
            self.report(node)


class NoPrintWrongExamples(NoPrint):
    code = "X101"
    valid = ["print(x)"]
    invalid = ["x = print(y)\n#    ^ X101\n"]


class LastLine:
    """A plain plugin rule: a finding at the start of the last line, in test files only."""

    code = "X102"
    test_only = True
    allow_noqa = True
    invalid = ["a = 1\nb = 2  # expect: X102"]
    valid = ["c = 3  # noqa: X102"]

    def check(self, path, text):
        return [Violation(path, text.count("\n") + 1, 1, self.code, "last line")]


@pytest.mark.parametrize("source, expected", [
    ("print(x)", ()),
    ("print(x)  # expect: X1", (Expected(1, None, "X1"),)),
    ("f(print(x))  # expect: X1, X2  # expect: X3",
     (Expected(1, None, "X1"), Expected(1, None, "X2"), Expected(1, None, "X3"))),
    # Carets mark the line above them, past other caret lines; the column
    # counts bytes of the marked line, whatever the characters before.
    ("s = 'é'; print(s)\n#        ^^^^^ X1\n#        ^ X2\n",
     (Expected(1, 11, "X1"), Expected(1, 11, "X2"))),
    ("def f():\n    print(x)\n    # ^^^ X1\n", (Expected(2, 7, "X1"),)),
])
def test_markers_say_which_findings_an_example_expects(source, expected):
    assert expected_findings(source) == expected


@pytest.mark.parametrize("source, problem", [
    ("#  ^^^ X1\nprint(x)", "line 1: a column marker has no line above it"),
    ("print(x)\n#  ^^^", "line 2: a column marker is carets and a rule code"),
    ("x = 1\n#        ^ X1", "line 2: the marker's carets begin past the end of line 1"),
    ("print(x)  # expect: print", "line 1: `# expect:` must be followed by rule codes"),
])
def test_faulty_markers_are_errors(source, problem):
    with pytest.raises(ExampleError, match=problem):
        expected_findings(source)


RULE_TABLES = textwrap.dedent('''\
    [tool.qv-lint]
    ignore = ["X200"]
    per-file-ignores = { "*" = ["X2*"] }

    [tool.qv-lint.rules.X200]
    message = "call of {fn}()"
    query = '(call function: (identifier) @fn (#eq? @fn "print")) @finding'
    valid = ["log(x)", "print(x)  # noqa: X200"]
    invalid = [
        "print(x)",
        """
    if x:
        print(x)  # expect: X200
    s = 'é'; print(s)
    #        ^^^^^ X200
    """,
    ]

    [tool.qv-lint.rules.X201]
    message = "await in a loop"
    query = "(await) @finding"
    inside = "(for_statement) @scope"
    valid = ["async def f():\\n    for x in y:\\n        await x\\n"]
    invalid = [
        "async def f():\\n    await x  # expect: X201\\n",
        "async def f():\\n    for x in y:\\n        await x\\n        await z  # expect: X201",
    ]

    [tool.qv-lint.rules.X202]
    message = "pass"
    query = "(pass_statement) @finding"
''')


def test_test_rules_reports_each_failing_example_and_a_summary(make_files, capsys):
    make_files({"pyproject.toml": RULE_TABLES})
    assert cli.main(["--test-rules", "--plugin", f"{__name__}:NoPrintWrongExamples"]) == 1
    out, err = capsys.readouterr()
    plugin = f"plugin {__name__}:NoPrintWrongExamples"
    assert out.splitlines() == [
        f'{plugin}: rule X101: valid[0] "print(x)": expected nothing; found 1:1 X101',
        f'{plugin}: rule X101: invalid[0] "x = print(y)": expected 1:6 X101; found 1:5 X101',
        'pyproject.toml: rule X201: valid[0] "async def f():": expected nothing; found 3:9 X201',
        'pyproject.toml: rule X201: invalid[0] "async def f():": expected 2 X201; found nothing',
        'pyproject.toml: rule X201: invalid[1] "async def f():": expected 4 X201; '
        'found 3:9 X201, 4:9 X201',
        "4 passed, 5 failed",
    ]
    assert err == "qv-lint: warning: pyproject.toml: rule X202 has no examples (untested)\n"


def test_test_rules_passes_plugin_and_ast_rules_examples(make_files, capsys):
    make_files({"pyproject.toml": "[tool.qv-lint]\n"})
    status = cli.main(["--test-rules", "--plugin", f"{__name__}:NoPrint",
                       "--plugin", f"{__name__}:LastLine"])
    assert (status, capsys.readouterr()) == (0, ("6 passed, 0 failed\n", ""))


@pytest.mark.parametrize("table, problem", [
    ('valid = "print(x)"', "rule X300: `valid` must be a list of strings"),
    ("invalid = [1]", "rule X300: `invalid` must be a list of strings"),
    ('valid = ["print(x)  # expect: X300"]',
     "rule X300: valid[0]: a valid example expects no finding, yet it has a marker"),
    ('invalid = ["x\\n#  ^ X300"]',
     "rule X300: invalid[0], line 2: the marker's carets begin past the end of line 1"),
    ('invalid = ["x"]\nvalue = 1', "rule X300: unknown key `value`"),
])
def test_a_faulty_rule_table_is_an_error(make_files, capsys, table, problem):
    make_files({"pyproject.toml": "[tool.qv-lint.rules.X300]\nmessage = 'm'\n"
                                  f"query = '(pass_statement) @finding'\n{table}\n"})
    assert cli.main(["--test-rules"]) == cli.ERROR
    assert capsys.readouterr().err == f"qv-lint: error: pyproject.toml: {problem}\n"
    # The run of the rules stops on it as well.
    assert cli.main(["."]) == cli.ERROR


def test_a_plugin_rules_faulty_examples_are_an_error(project, capsys):
    assert cli.main(["--test-rules", "--plugin", f"{__name__}:BadExamples"]) == cli.ERROR
    assert capsys.readouterr().err == (
        "qv-lint: error: plugin rule X103: `invalid` must be a list of strings\n")


class BadExamples(NoPrint):
    code = "X103"
    invalid = "print(x)"


def test_examples_that_do_not_parse_or_make_the_rule_fail_are_failures():
    class Fails(NoPrint):
        code = "X104"
        invalid = ["print(x"]

        def check(self, path, text):
            raise RuntimeError("broken")

    with pytest.raises(AssertionError) as failure:
        testing.check_examples(Fails, valid=["x = 1"], invalid=["print(x"])
    lines = str(failure.value).splitlines()
    assert lines[0] == "2 of 2 examples failed:"
    assert lines[1].startswith('rule X104: valid[0] "x = 1": the rule failed: ')
    assert "RuntimeError: broken" in lines[1]
    assert lines[2].startswith('rule X104: invalid[0] "print(x": the rule failed: ')
    with pytest.raises(AssertionError, match=r'rule X100: valid\[0\] "print\(x": the example '
                                             r"does not parse: 1:6 syntax error: '\(' was never"):
        testing.check_examples(NoPrint, valid=["print(x"])


def test_check_examples_and_findings_for_each_kind_of_rule(make_files):
    query = QueryRule("X200", PRINT_CALL, "call of {fn}()")
    testing.check_examples(query, valid=["log(x)"], invalid=["f(print(x))\n# ^ X200"])
    testing.check_examples(NoPrint)
    testing.check_examples(LastLine())
    assert [(f.line, f.col, f.message) for f in testing.findings(query, "s = 'é'; print(s)")] \
        == [(1, 11, "call of print()")]
    assert testing.findings(NoPrint(), "print(x)  # noqa: X100") == []

    make_files({"pyproject.toml": RULE_TABLES})
    declared = testing.rule_from_config("X200")
    testing.check_examples(declared)
    with pytest.raises(AssertionError, match=r'invalid\[0\] "print\(x\)  # noqa: X200": '
                                             "expected a finding; found nothing"):
        testing.check_examples(declared, invalid=["print(x)  # noqa: X200"])
    with pytest.raises(AssertionError, match="rule X202 has no examples"):
        testing.check_examples(testing.rule_from_config("X202"))


def test_pattern_rules_are_tested_like_query_rules(make_files, capsys):
    make_files({"pyproject.toml": textwrap.dedent('''\
        [tool.qv-lint.rules.X400]
        message = "environment read of {KEY}"
        pattern = "os.environ.get($KEY)"
        valid = ["os.environ[key]"]
        invalid = ["x = os.environ.get('HOME')\\n#   ^ X400", "os.environ.get(a, b)"]
        ''')})
    assert cli.main(["--test-rules"]) == 1
    assert capsys.readouterr().out == (
        'pyproject.toml: rule X400: invalid[1] "os.environ.get(a, b)": '
        "expected a finding; found nothing\n"
        "2 passed, 1 failed\n")


def test_an_example_is_shown_escaped_and_one_that_is_not_text_is_an_error():
    with pytest.raises(AssertionError, match=r'valid\[0\] "x = \\"\\\\t\\" \\x00": the example'):
        testing.check_examples(NoPrint, valid=['x = "\\t" \x00'])
    with pytest.raises(ExampleError, match=r"valid\[0\]: the text cannot be written as UTF-8"):
        testing.check_examples(NoPrint, valid=["x = '\udc80'"])
