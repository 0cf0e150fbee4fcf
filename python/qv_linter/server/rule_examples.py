"""The failing examples of a pyproject.toml's rules, and where each lies in it.

A worker runs the examples of the rules that can be built (a faulty table
is told as a fault instead), as `--test-rules` does; the server marks each
failing example at its string in the file, or else at its rule's table.
"""

import dataclasses
import os
import re

from qv_linter import query_rules, rule_tests
from qv_linter.server.rule_faults import table_body, table_start

# What may lie between the strings of an array: blanks, commas, comments.
_BETWEEN = re.compile(r"(?:[\s,]|#[^\n]*)*")
# One string of TOML, multi-line forms first: the opening quotes, the text, the closing ones.
_STRING = re.compile(r'"""(?:[^\\]|\\.)*?"""(?!")|\'\'\'.*?\'\'\'(?!\')|"(?:[^"\\\n]|\\.)*"|\'[^\'\n]*\'',
                     re.DOTALL)


@dataclasses.dataclass(frozen=True)
class ExampleFailure:
    code: str
    kind: str  # rule_tests.VALID or INVALID
    index: int
    message: str  # one line, as --test-rules prints it after the file's name

    def as_data(self) -> list:
        return [self.code, self.kind, self.index, self.message]


def failing_examples(config_file) -> list[ExampleFailure]:
    """The failing examples of the rules the file declares, in file order;
    none when the file cannot be read (the checks warn about it)."""
    try:
        declared, _ = query_rules.load_each_query_rule(config_file)
    except (OSError, UnicodeDecodeError, ValueError):
        return []
    failures = []
    with rule_tests.scratch_directory() as scratch:
        for number, rule in enumerate(declared):
            directory = os.path.join(scratch, str(number))  # one each, as --test-rules has it
            os.mkdir(directory)
            for failure in rule_tests.run_examples(rule.rule, rule.examples, directory):
                example = failure.example
                failures.append(ExampleFailure(rule.code, example.kind, example.index,
                                               f"rule {rule.code}: {failure.describe()}"))
    return failures


def example_offset(text: str, code: str, kind: str, index: int) -> int:
    """The offset of the example's string in the file's text, else of its
    rule's table, else of the start of the file."""
    table = table_start(text, code)
    if table is None:
        return 0
    key = re.compile(rf"^[ \t]*[\"']?{kind}[\"']?[ \t]*=[ \t]*\[", re.MULTILINE).search(
        table_body(text, table), table)
    if key is None:
        return table
    position = key.end()
    for number in range(index + 1):
        position = _BETWEEN.match(text, position).end()
        string = _STRING.match(text, position)
        if string is None:
            return table
        if number == index:
            return string.start()
        position = string.end()
    return table
