"""What each rule checks and why: the texts behind --explain.

The built-in rules are described here. Any other rule explains itself: by an
explain() method that returns its text, or else by its class's docstring.
"""

import dataclasses
import inspect
import textwrap

from qv_linter import query_rules
from qv_linter._native import QueryRule


@dataclasses.dataclass(frozen=True)
class BuiltinRule:
    code: str
    message: str
    checks: str
    why: str
    example: str
    fix: str

    def explain(self) -> str:
        return "\n".join([
            f"{self.code}: {self.message}",
            "",
            _paragraph(self.checks),
            "",
            _paragraph("Why: " + self.why),
            "",
            "A finding:",
            "",
            textwrap.indent(self.example, "    "),
            "The fix:",
            "",
            textwrap.indent(self.fix, "    "),
        ])


def _paragraph(text):
    return textwrap.fill(text, width=78)


BUILTIN_RULES = (
    BuiltinRule(
        code="QV001",
        message="Imports must be at module top level",
        checks=("Reports every import statement that is not a statement of the module "
                "itself: an import inside a function, a class body, or the block of any "
                "compound statement (if, try, with, for, while, match)."),
        why=(
            "imports at the top of the module show at a glance what it depends on, fail "
            "when the module is loaded rather than in the middle of a call, and are not "
            "run again on every call."),
        example="def load(path):\n    import json\n    return json.loads(path.read_text())\n",
        fix="import json\n\n\ndef load(path):\n    return json.loads(path.read_text())\n",
    ),
    BuiltinRule(
        code="QV002",
        message="if statements are not allowed in test functions",
        checks=("Reports every if statement in the body of a test function (a function "
                "whose name begins with test_), nested functions and classes included. "
                "Conditional expressions and comprehension filters are not reported."),
        why=(
            "a test with branches checks different things on different runs, and the "
            "branch that is not taken goes untested without anyone noticing. Each case "
            "should be a test of its own, or a row of a parametrized test."),
        example=("def test_parse():\n    result = parse(\"1\")\n    if result is not None:\n"
                 "        assert result.value == 1\n"),
        fix="def test_parse():\n    assert parse(\"1\").value == 1\n",
    ),
    BuiltinRule(
        code="E999",
        message="syntax error: followed by Python's own message",
        checks=("Reports the first syntax error of a file that both the engine's parser "
                "and Python's reject, where Python places it."),
        why=("a file that does not parse cannot be imported, and the other rules see "
             "only what the parser could recover of it."),
        example="def load(path:\n    return path.read_text()\n",
        fix="def load(path):\n    return path.read_text()\n",
    ),
)


def explanation(code: str, plugin_rules) -> str | None:
    """The text that explains the rule with this code, or None if no rule has it."""
    for rule in (*BUILTIN_RULES, *plugin_rules):
        if getattr(rule, "code", None) == code:
            return _explanation_of(rule) or f"{code}: no description is available."
    return None


def _explanation_of(rule) -> str | None:
    if isinstance(rule, QueryRule):  # shipped by a plugin, without a description
        return query_rules.explain(query_rules.DeclaredRule(rule, None))
    explain = getattr(rule, "explain", None)
    if callable(explain):
        return explain()
    return _docstring(rule)


def _docstring(rule) -> str | None:
    # The class's own docstring: __doc__ is not inherited, so a subclass
    # without one has None rather than its base's text.
    doc = type(rule).__doc__
    return inspect.cleandoc(doc) if doc else None
