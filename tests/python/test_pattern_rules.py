"""Pattern rules: QueryRule's pattern, where and relation patterns, and the command's tables."""

import pickle
import textwrap

import pytest

from qv_linter import QueryRule, cli
from qv_linter.query_rules import as_fields, explain, load_query_rules, rule_from_fields

CONFIG = """\
[tool.qv-lint]
select = ["X*"]

[tool.qv-lint.rules.X300]
message = "environment read of {KEY}"
pattern = "os.environ.get($KEY, $$$)"

[tool.qv-lint.rules.X301]
message = "print in {NAME}"
pattern = ["print($$$)", "pprint($A, $$$)"]
where.A = { not-match = "^2$", not-any-of = ["0", "1"] }
inside = { pattern = "def $NAME($$$): $$$", field = "body" }

[tool.qv-lint.rules.X302]
message = "decorated by {D}"
pattern = { context = "@$D\\ndef f(): pass", selector = "decorator" }
where.D = { any-of = ["property", "cache"] }
not-inside = "(class_definition) @scope"
"""

SOURCE = """\
import os
os.environ.get("A", 1)
def f(x=print(0)):
    print(1)  # noqa: X999
def test_g():
    pprint(2)
@cache
def h(): pass
class C:
    @property
    def p(self): pass
"""


def test_declared_pattern_rules_find_their_nodes(make_files, capfd):
    make_files({"pyproject.toml": CONFIG, "m.py": SOURCE})
    assert cli.main(["m.py", "-q", "--no-cache"]) == cli.FINDINGS
    assert capfd.readouterr().out == (
        'm.py:2:1: X300 environment read of "A"\n'
        "m.py:4:5: X301 print in f\n"
        "m.py:7:1: X302 decorated by cache\n")


def test_a_rule_survives_the_trip_to_a_worker_and_keys_the_cache_by_its_pattern(make_files):
    make_files({"pyproject.toml": CONFIG, "m.py": SOURCE})
    for declared in load_query_rules(None):
        rule = declared.rule
        again = rule_from_fields(pickle.loads(pickle.dumps(as_fields(rule))))
        assert as_fields(again) == as_fields(rule)
        assert ([repr(v) for v in again.check("m.py", SOURCE)]
                == [repr(v) for v in rule.check("m.py", SOURCE)])
    one = QueryRule("X1", message="m", pattern="f($A)")
    assert as_fields(one) != as_fields(QueryRule("X1", message="m", pattern="g($A)"))
    assert one.query is None and one.pattern == ("f($A)",) and one.where == {}


def test_explain_shows_the_patterns(make_files, capfd):
    make_files({"pyproject.toml": CONFIG, "m.py": SOURCE})
    assert cli.main(["--explain", "X301"]) == cli.CLEAN
    assert capfd.readouterr().out == textwrap.dedent("""\
        X301 (pattern rule)
        message: print in {NAME}
        pattern:
            print($$$)
        pattern:
            pprint($A, $$$)
        where.A:
            not-match = "^2$"
            not-any-of = ["0", "1"]
        inside (pattern, field = body, stop-by = end):
            def $NAME($$$): $$$
        """)


@pytest.mark.parametrize("table, error", [
    ('message = "m"\npattern = "f(\\n  $A,,)"', "rule X1: pattern, line 2, column 6: invalid syntax"),
    ('message = "m"\nquery = "(call) @finding"\npattern = "f()"', "rule X1: give either `query` or `pattern`"),
    ('message = "m"', "rule X1: `query` or `pattern` is missing"),
    ('message = "m"\npattern = 1', "rule X1: `pattern` must be a snippet, a table with `context` and "
                                  "`selector`, or a non-empty list of them"),
    ('message = "m"\npattern = { context = "f(a=1)" }', "rule X1: pattern: `selector` is missing"),
    ('message = "m"\npattern = { snippet = "f()" }', "rule X1: pattern: unknown key `snippet`"),
    ('message = "{B}"\npattern = "f($A)"', "rule X1: message: {B} names no metavariable of the patterns"),
    ('message = "m"\npattern = "f($A)"\nwhere.A = { matches = "x" }', "rule X1: where.A: unknown key `matches`"),
    ('message = "m"\npattern = "f($A)"\nwhere.A = { any-of = "x" }', "rule X1: where.A.any-of: must be a list of strings"),
    ('message = "m"\nquery = "(call) @finding"\nwhere.A = { kind = "call" }',
     "rule X1: where: only a pattern rule has metavariables"),
    ('message = "m"\npattern = "f()"\ninside = { pattern = "def f(): $$$", stop-by = "far" }',
     'rule X1: inside.stop-by: must be "neighbor" or "end"'),
    ('message = "m"\npattern = "f()"\nhas = { field = "body" }', "rule X1: has: `pattern` is missing"),
    ('message = "m"\nquery = "(call) @finding"\nhas = { pattern = "g()" }',
     "rule X1: has: a relation by pattern needs a pattern rule (a query rule's relations are queries)"),
])
def test_a_faulty_pattern_table_names_the_rule_and_the_place(make_files, capfd, table, error):
    make_files({"pyproject.toml": "[tool.qv-lint.rules.X1]\n" + table + "\n", "m.py": "f()\n"})
    assert cli.main(["m.py"]) == cli.ERROR
    assert capfd.readouterr().err == f"qv-lint: error: pyproject.toml: {error}\n"
