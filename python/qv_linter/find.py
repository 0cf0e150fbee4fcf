"""Searching code without a rule table: --find-query QUERY.

A search is a query rule whose message carries what a match shows: the
first line of the matched node's text, then the first line of each
capture's, one a line (a first line holds no line break). So a search runs
wherever a query rule runs, in the same walk as a check and in the workers
of -j, and gives back findings from which the matches are read again.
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


class SearchError(Exception):
    """A query that cannot be searched for; one line, with its line and column."""


@dataclasses.dataclass(frozen=True)
class Match:
    path: str
    line: int
    col: int
    text: str  # the first line of the matched node's text
    captures: tuple  # (name, first line of the captured text), in the query's order

    def as_data(self) -> dict:
        return {"file_path": self.path, "line": self.line, "col": self.col,
                "text": self.text, "captures": dict(self.captures)}


@dataclasses.dataclass(frozen=True)
class Search:
    rule: QueryRule
    names: tuple  # the captures shown beside each match, in order

    def matches(self, findings) -> list:
        matches = []
        for finding in findings:
            if finding.code != CODE:
                continue
            text, *captured = finding.message.split("\n")
            captures = tuple((name, value) for name, value in zip(self.names, captured) if value)
            matches.append(Match(finding.file_path, finding.line, finding.col, text, captures))
        return matches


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


def capture_names(query: str) -> list:
    """The names of the query's captures, each once, in the order they come."""
    names = (match.group(1) for match in _QUERY_TOKENS.finditer(query) if match.group(1))
    return list(dict.fromkeys(names))


def _search(make_rule, names, given, line_offset=0) -> Search:
    """The search whose rule make_rule(message) makes; `names` are the
    captures to show, `given` the text the user wrote, of which the rule's
    source has `line_offset` more lines before it."""
    message = "\n".join("{" + name + "}" for name in [NODE_CAPTURE, *names])
    try:
        rule = make_rule(message)
    except ValueError as error:
        raise SearchError(_fault_text(str(error), line_offset, given)) from None
    return Search(rule, tuple(names))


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
