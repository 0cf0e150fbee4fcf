"""What output formats may ask about a run beyond its findings."""

import dataclasses
import os

from qv_linter._native import QueryRule

# The built-in rules, with what they check in a few words.
BUILTIN_RULES = {
    "QV001": "imports must be at module top level",
    "QV002": "no if statements in test functions",
    "E999": "the file is not valid Python",
}


@dataclasses.dataclass(frozen=True)
class RuleInfo:
    code: str
    description: str


def describe_rule(rule) -> RuleInfo:
    """A plugin rule's code and the first line of its docstring."""
    code = str(rule.code)
    if isinstance(rule, QueryRule):  # its docstring is the class's, not the rule's
        return RuleInfo(code, rule.message)
    doc = type(rule).__doc__ if isinstance(type(rule).__doc__, str) else ""
    first_line = next((line.strip() for line in doc.splitlines() if line.strip()), "")
    return RuleInfo(code, first_line or BUILTIN_RULES.get(code, code))


class ReportContext:
    """The run as formatters see it: the tool, its rules and the checked sources.

    Formatters are called as FORMATS[name](findings, context). Paths are the
    findings' display paths, as the user would write them from the current
    directory.
    """

    def __init__(self, version: str, rules=(), texts=None, locations=None):
        self.version = version
        # The rules the run ran, built-in ones first.
        self.rules = list(rules)
        # Sources that are not on disk (standard input), by display path.
        self._texts = {path: _lines(text) for path, text in (texts or {}).items()}
        # Display path: (absolute project directory, project-relative path).
        self._locations = dict(locations or {})
        # The lines of the file read last: findings come file by file, and a
        # report on a large tree should not hold every file at once.
        self._read = (None, None)

    def line_text(self, display_path: str, line: int):
        """The text of a 1-based line without its line break; None if there is none."""
        lines = self._lines_of(display_path)
        if lines is None or not 1 <= line <= len(lines):
            return None
        return lines[line - 1]

    def location(self, display_path: str):
        """(project directory, path relative to it) of a finding's file.

        A path no run checked (a plugin rule may report any path) is taken
        as relative to the current directory.
        """
        if display_path in self._locations:
            return self._locations[display_path]
        return os.getcwd(), display_path

    def _lines_of(self, display_path):
        if display_path in self._texts:
            return self._texts[display_path]
        read_path, lines = self._read
        if read_path != display_path:
            try:
                with open(display_path, "rb") as file:
                    lines = _lines(file.read())
            except OSError:
                lines = None
            self._read = (display_path, lines)
        return lines


def _lines(text):
    if isinstance(text, bytes):
        text = text.decode("utf-8", "replace")
    # Lines are counted at "\n", as the rules count them; str.splitlines
    # would also split at form feeds and other separators.
    return [line.removesuffix("\r") for line in text.split("\n")]
