"""--test-rules: every rule of the projects of the paths, run on its examples.

The plugin rules are tested once, then the rules of each project's
pyproject.toml in the order of the paths. A failing example is one line on
standard output; a summary of the examples follows. A rule without
examples is named in a warning, and is no failure.
"""

import dataclasses
import os

from qv_linter import output, rule_tests


@dataclasses.dataclass(frozen=True)
class RuleUnderTest:
    code: str
    origin: str  # the configuration file, or the plugin's label
    rule: object  # as the engine runs it
    examples: tuple


def plugin_rules_under_test(rules) -> list:
    """The plugin rules with their examples; ExampleError names the rule."""
    tested = []
    for rule in rules:
        try:
            examples = rule_tests.examples_of(rule)
        except rule_tests.ExampleError as error:
            raise rule_tests.ExampleError(f"plugin rule {rule.code}: {error}") from None
        tested.append(RuleUnderTest(rule.code, f"plugin {_plugin_label(rule)}", rule,
                                    tuple(examples)))
    return tested


def _plugin_label(rule) -> str:
    kind = type(rule)
    return f"{kind.__module__}:{kind.__qualname__}"


def declared_rules_under_test(origin, declared) -> list:
    return [RuleUnderTest(rule.code, origin, rule.rule, rule.examples) for rule in declared]


def run(rules, quiet=False) -> int:
    """Test the rules; the exit status: 0 when every example passes, else 1."""
    passed = failed = 0
    lines = []
    with rule_tests.scratch_directory() as scratch:
        for number, tested in enumerate(rules):
            if not tested.examples:
                output.tell(f"qv-lint: warning: {tested.origin}: rule {tested.code} has no "
                            "examples (untested)")
                continue
            directory = os.path.join(scratch, str(number))
            os.mkdir(directory)
            failures = rule_tests.run_examples(tested.rule, tested.examples, directory)
            failed += len(failures)
            passed += len(tested.examples) - len(failures)
            lines += [f"{tested.origin}: rule {tested.code}: {failure.describe()}\n"
                      for failure in failures]
    if not quiet:
        lines.append(f"{passed} passed, {failed} failed\n")
    written, problem = output.write_output(lines)
    if written is output.Written.FAILED:
        output.tell(f"qv-lint: error: cannot write the output: {problem}")
        return 2
    return 1 if failed else 0
