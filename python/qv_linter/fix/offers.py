"""Asking the rules that found something for their fixes.

A native query rule with a `fix` template is filled in from its captures;
an AST rule or a plain plugin rule offers edits through its method
`fix_edits(path, text, finding)` (an Edit, a list of them, or None), and says
with its attribute `fix_applicability` whether its fixes are "safe" (the
default) or "unsafe".
"""

from qv_linter import _native
from qv_linter.fix import template
from qv_linter.fix.edit import SAFE, Edit, Fix, as_edits, checked_applicability


class RuleFailed(Exception):
    """A rule's fix_edits raised or gave something that is not a fix."""


def can_fix(rule) -> bool:
    if type(rule) is _native.QueryRule:
        return rule.fix is not None
    return callable(getattr(rule, "fix_edits", None))


class Offers:
    """The fixes of the rules of one project for findings in one text."""

    def __init__(self, rules):
        self._rules = {}
        for rule in rules:
            if can_fix(rule):
                self._rules.setdefault(rule.code, rule)

    def fixable(self, finding) -> bool:
        return finding.code in self._rules

    def top_level_statements(self, data: bytes):
        """The byte spans of the text's top-level statements, where a check
        run that kept its fix matches recorded them; else None."""
        text = data.decode("utf-8")
        for rule in self._rules.values():
            if type(rule) is _native.QueryRule:
                statements = rule.top_level_statements(text)
                if statements is not None:
                    return statements
        return None

    def __call__(self, path: str, data: bytes, findings) -> list:
        """A Fix or None per finding of `path`, whose text is `data`."""
        text = data.decode("utf-8")
        lines = data.split(b"\n")
        query_spans = {}  # code -> {(line, col): [spans of its findings there]}
        fixes = []
        for finding in findings:
            rule = self._rules.get(finding.code)
            if rule is None or finding.file_path != path:
                fixes.append(None)
            elif type(rule) is _native.QueryRule:
                if rule.code not in query_spans:
                    query_spans[rule.code] = _spans_by_position(rule.fix_matches(text))
                fixes.append(_query_fix(rule, finding, lines, query_spans[rule.code]))
            else:
                fixes.append(_plugin_fix(rule, path, text, finding))
        return fixes


def _spans_by_position(matches):
    spans = {}
    for span, captures in matches:
        spans.setdefault(span[:2], []).append((span, captures))
    return spans


def _query_fix(rule, finding, lines, spans):
    at = spans.get((finding.line, finding.col))
    if not at:
        return None
    span, captures = at.pop(0)

    def captured_text(name):
        if name not in captures:
            return ""
        return _text_of(lines, captures[name])

    # The template's own lines take the finding's indentation; a capture's
    # text keeps its own.
    indentation = template.indentation_of(lines[span[0] - 1])
    render = template.render if rule.pattern is None else template.render_metavariables
    text = render(template.reindented(rule.fix, indentation), captured_text)
    edit = Edit(*span, text)
    return Fix(rule.code, finding.line, finding.col, (edit,), rule.fix_applicability)


def _text_of(lines, span) -> str:
    line, col, end_line, end_col = span
    if line == end_line:
        piece = lines[line - 1][col - 1:end_col - 1]
    else:
        piece = b"\n".join([lines[line - 1][col - 1:], *lines[line:end_line - 1],
                            lines[end_line - 1][:end_col - 1]])
    # A carriage return of the file goes back as a line ending of the template.
    return piece.decode("utf-8", "surrogateescape").replace("\r\n", "\n")


def _plugin_fix(rule, path, text, finding):
    try:
        edits = as_edits(rule.fix_edits(path, text, finding))
        applicability = checked_applicability(getattr(rule, "fix_applicability", SAFE),
                                              f"rule {rule.code}")
    except (Exception, SystemExit) as error:
        raise RuleFailed(f"rule {rule.code}: fix_edits failed: {type(error).__name__}: {error}") \
            from error
    if not edits:
        return None
    return Fix(rule.code, finding.line, finding.col, edits, applicability)
