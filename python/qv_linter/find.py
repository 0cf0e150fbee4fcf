"""Searching code without a rule table: --find PATTERN and --find-query QUERY.

A search is a query or pattern rule whose message carries what a match
shows: the first line of the matched node's text (for a query), then the
first line of each capture's or metavariable's, one a line (a first line
holds no line break). So a search runs wherever such a rule runs, in the
same walk as a check and in the workers of -j, and gives back findings from
which the matches are read again.
"""

import dataclasses
import json
import re

from qv_linter._native import QueryRule
from qv_linter.project import Selection

# The code the search's findings carry; nothing else runs in a search.
CODE = "FIND"
NODE_CAPTURE = "finding"

# What of a query is not a capture: strings (whose text may hold "@") and
# comments; and the captures, @ and a name.
_QUERY_TOKENS = re.compile(r'"(?:[^"\\]|\\.)*"|;[^\n]*|@([A-Za-z_][A-Za-z0-9_.\-]*)')
_QUERY_COMMENT = re.compile(r";[^\n]*")
_QUERY_FAULT = re.compile(r"(?:query, )?line (\d+), column (\d+)")
# $NAME, $$$NAME: the metavariables of a pattern ($_, $$$ and names that
# start with an underscore capture nothing).
_METAVARIABLE = re.compile(r"\$(?:\$\$)?([A-Z_][A-Z0-9_]*)")


class SearchError(Exception):
    """A query or pattern that cannot be searched for; one line, with its
    line and column."""


@dataclasses.dataclass(frozen=True)
class Match:
    path: str
    line: int
    col: int
    # The first line of the matched node's text (of a pattern's match: its
    # line from the match on).
    text: str
    captures: tuple  # (name, first line of the captured text), in the query's order

    def as_data(self) -> dict:
        return {"file_path": self.path, "line": self.line, "col": self.col,
                "text": self.text, "captures": dict(self.captures)}


@dataclasses.dataclass(frozen=True)
class Search:
    rule: QueryRule
    names: tuple  # the captures shown beside each match, in order
    # Whether the message starts with the node's text; else a match shows
    # its line from the match on.
    node_text: bool = True

    def matches(self, findings, texts=None) -> list:
        """The matches the findings stand for; `texts` holds the text of a
        path that is not read from the disk (standard input)."""
        lines = _Lines(texts or {})
        matches = []
        for finding in findings:
            if finding.code != CODE:
                continue
            captured = finding.message.split("\n")
            if self.node_text:
                text = captured.pop(0)
            else:
                text = lines.rest(finding.file_path, finding.line, finding.col)
            captures = tuple((name, value) for name, value in zip(self.names, captured) if value)
            matches.append(Match(finding.file_path, finding.line, finding.col, text, captures))
        return matches


class _Lines:
    """The lines of the files that matches were found in, read once each."""

    def __init__(self, texts):
        self._lines = {path: _split(text) for path, text in texts.items()}

    def rest(self, path, line, col) -> str:
        """The line from the 1-based byte column on, without trailing blanks."""
        if path not in self._lines:
            try:
                with open(path, "rb") as file:
                    self._lines[path] = _split(file.read())
            except OSError:
                self._lines[path] = []
        lines = self._lines[path]
        if not 1 <= line <= len(lines):
            return ""
        return lines[line - 1][col - 1:].decode("utf-8", "replace").rstrip()


def _split(text) -> list:
    data = text if isinstance(text, bytes) else text.encode("utf-8", "surrogatepass")
    return data.split(b"\n")


class SearchSelection(Selection):
    """The configuration of a search: the project's exclusions, and the search alone."""

    def apply(self, section: dict) -> dict:
        kept = {key: section[key] for key in ("exclude",) if key in section}
        return {**kept, "select": [CODE], "ignore": []}


def query_search(query: str) -> Search:
    """The search for the nodes a query captures as @finding; without such
    a capture, for whatever its patterns match."""
    if not _QUERY_COMMENT.sub("", query).strip():
        raise SearchError("the query is empty")
    names = capture_names(query)
    if NODE_CAPTURE in names:
        names.remove(NODE_CAPTURE)
        return _search(lambda message: QueryRule(CODE, query, message, allow_noqa=False),
                       names, query)
    # The patterns, as one alternation, captured as a whole; the alternation's
    # bracket stands on a line of its own, so that a fault's line is one more.
    wrapped = f"[\n{query}\n] @{NODE_CAPTURE}"
    return _search(lambda message: QueryRule(CODE, wrapped, message, allow_noqa=False),
                   names, query, line_offset=1)


def pattern_search(pattern: str) -> Search:
    """The search for the nodes the pattern matches, with its metavariables."""
    if not pattern.strip():
        raise SearchError("the pattern is empty")
    names = metavariable_names(pattern)
    return _search(lambda message: QueryRule(CODE, None, message, pattern=pattern,
                                             allow_noqa=False),
                   names, pattern, node_text=False)


def metavariable_names(pattern: str) -> list:
    """The names of the pattern's capturing metavariables, each once, in order."""
    names = (match.group(1) for match in _METAVARIABLE.finditer(pattern))
    return list(dict.fromkeys(name for name in names if not name.startswith("_")))


def capture_names(query: str) -> list:
    """The names of the query's captures, each once, in the order they come."""
    names = (match.group(1) for match in _QUERY_TOKENS.finditer(query) if match.group(1))
    return list(dict.fromkeys(names))


def _search(make_rule, names, given, line_offset=0, node_text=True) -> Search:
    """The search whose rule make_rule(message) makes; `names` are the
    captures to show, `given` the text the user wrote, of which the rule's
    source has `line_offset` more lines before it; `node_text` whether the
    rule has the node captured as @finding to show."""
    shown = [NODE_CAPTURE, *names] if node_text else names
    message = "\n".join("{" + name + "}" for name in shown)
    try:
        rule = make_rule(message)
    except (ValueError, TypeError) as error:
        raise SearchError(_fault_text(str(error), line_offset, given)) from None
    return Search(rule, tuple(names), node_text)


def _fault_text(text: str, line_offset: int, given: str) -> str:
    """The rule's fault as one about the text the user gave."""
    text = text.removeprefix(f"rule {CODE}: ")
    lines = given.split("\n")

    def shifted(match):
        line = int(match.group(1)) - line_offset
        if not 1 <= line <= len(lines):
            # On a line added around the text: at the end of the text.
            return f"line {len(lines)}, column {len(lines[-1].encode()) + 1}"
        return f"line {line}, column {match.group(2)}"

    return _QUERY_FAULT.sub(shifted, text, count=1)


def text_lines(matches):
    for match in matches:
        yield f"{match.path}:{match.line}:{match.col}: {match.text}\n"
        for name, value in match.captures:
            yield f"    {name}: {value}\n"


def json_lines(matches):
    yield json.dumps([match.as_data() for match in matches], ensure_ascii=False, indent=2) + "\n"
