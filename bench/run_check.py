"""One check_files call in a process of its own, so that the benchmark sees
the call's own peak memory.

    python run_check.py [--plugin|--ast-rules|--parsing-rules]
                        [--query-rules five|relational]
                        [--pattern-rules ten|five|query|pattern] PATH...

PATH may be @LIST: one path a line. --plugin adds one empty plugin rule;
--ast-rules and --parsing-rules five rules of ast_rules.py, as AST rules or
as plain plugin rules that each parse the file; --query-rules five query
rules, two of them relational with "relational"; --pattern-rules the pattern
rules of pattern_rules.py ("query" and "pattern": one rule, said by a query
or by a pattern).
"""

import sys

import ast_rules
import pattern_rules
import query_rules
from qv_linter import check_files


class EmptyRule:
    """The cheapest plugin rule: it costs only the calls the engine makes."""

    code = "QVB001"
    test_only = False
    allow_noqa = False

    def check(self, path, text):
        return []


def expand(args):
    for arg in args:
        if arg.startswith("@"):
            with open(arg[1:]) as listing:
                yield from (line.rstrip("\n") for line in listing if line.strip())
        else:
            yield arg


RULE_SETS = {
    "--plugin": lambda: [EmptyRule()],
    "--ast-rules": ast_rules.ast_rules,
    "--parsing-rules": ast_rules.parsing_rules,
}


def main(args):
    rules = []
    if args and args[0] in RULE_SETS:
        rules = RULE_SETS[args[0]]()
        args = args[1:]
    if args and args[0] == "--query-rules":
        rules += query_rules.build(args[1])
        args = args[2:]
    if args and args[0] == "--pattern-rules":
        rules += pattern_rules.build(args[1])
        args = args[2:]
    findings = check_files(list(expand(args)), rules)
    print(len(findings))


if __name__ == "__main__":
    main(sys.argv[1:])
