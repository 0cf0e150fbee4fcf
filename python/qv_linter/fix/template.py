"""Fix templates: in a query rule's, "{name}" is the text of a capture; in a
pattern rule's, "$NAME" or "$$$NAME" is the text of a metavariable.

A template replaces the finding's node. Its lines after the first are
indented as the line the node starts on is, so that a template written
without indentation fits wherever the finding stands; in a line indented
with tabs, each level of the template's own indentation becomes a tab.
"""

import re

_PIECE = re.compile(r"\{\{|\}\}|\{([^{}]*)\}")
_METAVARIABLE = re.compile(r"\$(?:\$\$)?([A-Z_][A-Z0-9_]*)")


def render(template: str, captured_text) -> str:
    """The template with each "{name}" replaced by captured_text(name) ("" if
    that capture took no node), "{{" and "}}" by braces."""
    def replace(match):
        if match.group(1) is None:
            return match.group(0)[0]
        return captured_text(match.group(1))
    return _PIECE.sub(replace, template)


def render_metavariables(template: str, captured_text) -> str:
    """The template with each "$NAME" and "$$$NAME" replaced by captured_text(NAME)."""
    return _METAVARIABLE.sub(lambda match: captured_text(match.group(1)), template)


def reindented(text: str, indentation: str) -> str:
    """The lines of `text` after the first, each indented by `indentation`
    (blank lines are left blank). When `indentation` is tabs, each level of
    the template's own indentation becomes a tab as well."""
    first, *later = text.split("\n")
    if indentation and not indentation.strip("\t"):
        unit = _indent_unit(later)
        later = [_tabbed(line, unit) for line in later]
    return "\n".join([first] + [indentation + line if line.strip() else line for line in later])


def _indent_unit(lines) -> int:
    """The smallest non-zero number of leading spaces of the lines (0 if none has any)."""
    return min((_leading_spaces(line) for line in lines
                if line.strip() and line.startswith(" ")), default=0)


def _tabbed(line: str, unit: int) -> str:
    """The line with each `unit` of its leading spaces as a tab."""
    if not unit or not line.strip():
        return line
    spaces = _leading_spaces(line)
    return "\t" * (spaces // unit) + line[spaces - spaces % unit:]


def _leading_spaces(line: str) -> int:
    return len(line) - len(line.lstrip(" "))


def indentation_of(line: bytes) -> str:
    """The blanks that start the line."""
    return line[:len(line) - len(line.lstrip(b" \t"))].decode("ascii")
