"""Columns in the units that output formats need.

A finding's column is a 1-based byte offset into the UTF-8 text of its line.
Each function here takes that column and the line's text; a column past the
end of the line counts one unit per missing byte, and one that falls inside
a character points at that character.
"""

import unicodedata

from qv_linter.output import escape_controls

TAB_SIZE = 8


def _before(line: str, column: int) -> tuple[str, int]:
    """The text before the byte column, and how many bytes lie past the line's end."""
    encoded = line.encode("utf-8", "surrogatepass")
    offset = max(column - 1, 0)
    prefix = encoded[:offset].decode("utf-8", "ignore")
    return prefix, max(offset - len(encoded), 0)


def utf16_column(line: str, column: int) -> int:
    prefix, beyond = _before(line, column)
    return len(prefix.encode("utf-16-le", "surrogatepass")) // 2 + beyond + 1


def _cell_width(char: str) -> int:
    """Terminal cells that a character other than a tab takes up."""
    if unicodedata.combining(char) or unicodedata.category(char) in ("Mn", "Me", "Cf"):
        return 0
    return 2 if unicodedata.east_asian_width(char) in ("W", "F") else 1


def expand_tabs(line: str) -> str:
    """The line as a terminal shows it: tabs become spaces up to the next tab stop."""
    if "\t" not in line:
        return line
    if line.isascii():
        # One cell per character, which is what str.expandtabs counts.
        return line.expandtabs(TAB_SIZE)
    shown = []
    cells = 0
    for char in line:
        if char == "\t":
            spaces = TAB_SIZE - cells % TAB_SIZE
            shown.append(" " * spaces)
            cells += spaces
        else:
            shown.append(char)
            cells += _cells(char)
    return "".join(shown)


def shown_line(line: str) -> str:
    """The line as it is shown on a terminal: control characters escaped,
    then tabs expanded."""
    return expand_tabs(escape_controls(line))


def cell_offset(line: str, column: int) -> int:
    """Cells of the line as shown (see shown_line) that lie before the byte column."""
    prefix, beyond = _before(line, column)
    return _cells(shown_line(prefix)) + beyond


def _cells(text: str) -> int:
    """Terminal cells of a text without tabs; ASCII characters take one each."""
    return len(text) + sum(_cell_width(char) - 1 for char in text if not char.isascii())
