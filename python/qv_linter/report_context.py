"""What output formats may ask about a run beyond its findings."""

import dataclasses
import functools
import os
import re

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
    description: str  # a line
    full_description: str | None = None


def describe_rule(rule, description=None) -> RuleInfo:
    """A plugin rule's code and the first line of its docstring; a query
    rule's code, its message as a template, and the `description` given."""
    code = str(rule.code)
    if isinstance(rule, QueryRule):  # its docstring is the class's, not the rule's
        return RuleInfo(code, readable_template(rule.message), description or None)
    doc = type(rule).__doc__ if isinstance(type(rule).__doc__, str) else ""
    first_line = next((line.strip() for line in doc.splitlines() if line.strip()), "")
    return RuleInfo(code, first_line or BUILTIN_RULES.get(code, code))


# "{{" and "}}" stand for braces, "{name}" for the text of a capture.
_TEMPLATE_PART = re.compile(r"\{\{|\}\}|\{([^{}]*)\}")


def readable_template(message: str) -> str:
    """A query rule's message template as a rule's description: each
    placeholder "{name}" shown as "<name>", escaped braces as braces."""
    return _TEMPLATE_PART.sub(
        lambda match: f"<{match.group(1)}>" if match.group(1) is not None else match.group()[0],
        message)


class ReportContext:
    """The run as formatters see it: the tool, its rules and the checked sources.

    Formatters are called as FORMATS[name](findings, context). Paths are the
    findings' display paths, as the user would write them from the current
    directory.
    """

    def __init__(self, version: str, rules=(), texts=None, locations=None, unchecked=(),
                 suppressed=()):
        self.version = version
        # The findings that the suppressions files let through, which only
        # formats that can mark a result as suppressed show.
        self.suppressed = list(suppressed)
        # The rules the run ran, built-in ones first.
        self.rules = list(rules)
        # A text for each file that was not fully checked, saying why.
        self.unchecked = list(unchecked)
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

    def repository_path(self, display_path: str) -> tuple[str, str]:
        """(the root of the repository that holds the finding's file, the
        file's path relative to it, with "/" between names).

        The root is the nearest directory above the file's project that
        holds .git, else the project's directory: CI services resolve the
        paths of annotations and reports against the repository's root,
        wherever the run started. A path outside the root stays as given.
        """
        directory, path = self.location(display_path)
        root = repository_root(directory)
        relative = os.path.relpath(os.path.join(directory, path), root)
        if relative == ".." or relative.startswith("../"):
            return root, display_path
        return root, relative.replace(os.sep, "/")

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


@functools.cache
def repository_root(directory) -> str:
    """The nearest directory at or above `directory` that holds .git (a
    directory, or the file of a worktree); `directory` itself without one."""
    start = os.path.abspath(directory)
    for candidate in (start, *_ancestors(start)):
        if os.path.exists(os.path.join(candidate, ".git")):
            return candidate
    return start


def _ancestors(path):
    while (parent := os.path.dirname(path)) != path:
        yield parent
        path = parent


def _lines(text):
    if isinstance(text, bytes):
        text = text.decode("utf-8", "replace")
    # Lines are counted at "\n", as the rules count them; str.splitlines
    # would also split at form feeds and other separators.
    return [line.removesuffix("\r") for line in text.split("\n")]
