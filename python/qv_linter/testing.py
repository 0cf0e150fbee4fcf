"""Helpers for testing rules in a test suite (pytest or any other).

    from qv_linter.testing import check_examples, findings

    def test_no_print():
        check_examples(NoPrint, valid=["log(x)"], invalid=["print(x)  # expect: X100"])
        assert [f.col for f in findings(NoPrint, "x = 1; print(x)")] == [8]

A rule is a plugin rule object or class (an AST rule, say), a QueryRule,
or a query rule of a configuration file (see rule_from_config). Examples
follow the rules of `valid` and `invalid` in rule tables, markers included;
each snippet is checked by the engine as a file of its own, with noqa
comments applied and no configuration.
"""

from qv_linter import plugins, query_rules, rule_tests


def findings(rule, source: str) -> list:
    """The rule's findings in the source text, as a run of qv-lint reports them."""
    [found], [problem] = rule_tests.findings_in(_as_rule(rule), [source])
    if problem:
        raise AssertionError(problem)
    return found


def check_examples(rule, valid=None, invalid=None):
    """Fail with an AssertionError that lists every failing example.

    Without `valid` and `invalid`, the rule's own examples are checked: its
    attributes of those names, or the keys of its rule table.
    """
    if valid is None and invalid is None:
        examples = _own_examples(rule)
    else:
        examples = rule_tests.read_examples(valid, invalid)
    engine_rule = _as_rule(rule)
    if not examples:
        raise AssertionError(f"rule {engine_rule.code} has no examples")
    failures = rule_tests.run_examples(engine_rule, examples)
    if failures:
        lines = [f"rule {engine_rule.code}: {failure.describe()}" for failure in failures]
        raise AssertionError(f"{len(failures)} of {len(examples)} examples failed:\n"
                             + "\n".join(lines))


def rule_from_config(code: str, config="pyproject.toml"):
    """The query rule of that code declared in the configuration file (or
    the directory that holds it), with its examples."""
    for declared in query_rules.load_query_rules(config):
        if declared.code == code:
            return declared
    raise LookupError(f"{config} declares no rule {code}")


def _own_examples(rule) -> list:
    if isinstance(rule, query_rules.DeclaredRule):
        return list(rule.examples)
    return rule_tests.examples_of(rule)


def _as_rule(rule):
    """The object the engine runs: a declared rule's QueryRule, a class's instance."""
    if isinstance(rule, query_rules.DeclaredRule):
        return rule.rule
    if isinstance(rule, type):
        rule = rule()
    if type(rule) not in plugins.NATIVE_RULE_TYPES:
        plugins.guarded([rule])  # a rule the command would refuse raises here
    return rule
