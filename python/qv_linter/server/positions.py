"""A document's text, and positions in it in the editor's terms and the engine's.

The protocol counts lines from 0, each ended by "\\n", "\\r\\n" or "\\r"
(and by nothing else: not by a form feed, nor by U+2028), and columns in
the code units of the position encoding agreed at initialisation. The
engine counts lines from 1, each ended by "\\n" alone, and columns from 1
in bytes of the line's UTF-8 text. Every conversion between the two goes
through an offset into the text, counted in characters, and happens here.
"""

import bisect
import itertools
import re

from lsprotocol import types

UTF8 = types.PositionEncodingKind.Utf8
UTF16 = types.PositionEncodingKind.Utf16
UTF32 = types.PositionEncodingKind.Utf32

_LINE_WITH_BREAK = re.compile(r"[^\r\n]*(?:\r\n|\r|\n)")
_LONE_CR = re.compile(r"\r(?!\n)")


class Text:
    """The text of an open document, as the client's edits change it.

    It is kept as its protocol lines, each with its line break, so that an
    edit costs about the lines it touches even in a large document.
    """

    def __init__(self, text: str, encoding=UTF16):
        self.encoding = encoding
        self._set(_split(text), text)

    def _set(self, lines: list, text=None):
        self._lines = lines  # the last one has no line break
        self._text = text
        self._starts = None  # offset of each line's start
        self._engine_starts = None  # offset of each engine line's start
        self._lone_cr = None  # whether a CR ends a line without a LF

    @property
    def text(self) -> str:
        if self._text is None:
            self._text = "".join(self._lines)
        return self._text

    def edit(self, change_range: types.Range | None, new_text: str):
        """Replace the range (the whole text where it is None) by new_text.
        A line past the last one means the end of the text, a column past
        the end of its line the end of the line, and a column inside a
        character that character's start."""
        if change_range is None:
            self._set(_split(new_text), new_text)
            return
        lines = self._lines
        first, first_column = self._line_and_column(change_range.start)
        last, last_column = max(self._line_and_column(change_range.end), (first, first_column))
        changed = lines[first][:first_column] + new_text + lines[last][last_column:]
        if first > 0 and changed.startswith("\n") and lines[first - 1].endswith("\r"):
            first -= 1  # the CR before and the LF inserted make one line break
            changed = lines[first] + changed
        replacement = _split(changed)
        if last + 1 < len(lines):
            replacement.pop()  # changed ends with the last line's break: no line follows it
        lines[first:last + 1] = replacement
        self._set(lines)

    def position(self, offset: int) -> types.Position:
        """The protocol position of an offset into the text; one within or
        after a line break is taken as the end of its line."""
        if self._starts is None:
            self._starts = list(itertools.accumulate(map(len, self._lines), initial=0))
        line = min(bisect.bisect_right(self._starts, offset), len(self._lines)) - 1
        content = _content(self._lines[line])
        return types.Position(line=line, character=_units(content[:max(offset - self._starts[line], 0)],
                                                          self.encoding))

    def finding_range(self, line: int, col: int) -> types.Range:
        """From a finding's position (the engine's line and byte column) to
        the end of the protocol line that holds it. A position past the end
        of a line or of the text is taken as that end."""
        if self._lone_cr is None:
            self._lone_cr = _LONE_CR.search(self.text) is not None
        if not self._lone_cr:
            # Then the engine's lines are the protocol's.
            number = min(max(line, 1), len(self._lines)) - 1
            content = _content(self._lines[number])
            start = _characters(content, max(col, 1) - 1, UTF8)
            return types.Range(start=types.Position(line=number, character=_units(content[:start], self.encoding)),
                               end=types.Position(line=number, character=_units(content, self.encoding)))
        starts = self._engine_line_starts()
        number = min(max(line, 1), len(starts)) - 1
        start = starts[number]
        end = starts[number + 1] - 1 if number + 1 < len(starts) else len(self.text)
        return self.range_to_line_end(start + _characters(self.text[start:end], max(col, 1) - 1, UTF8))

    def range_to_line_end(self, offset: int) -> types.Range:
        """From the offset to the end of its protocol line."""
        begin = self.position(offset)
        end = _units(_content(self._lines[begin.line]), self.encoding)
        return types.Range(start=begin, end=types.Position(line=begin.line, character=end))

    def engine_line_start(self, line: int) -> int:
        """The offset of the start of the engine's line (1-based)."""
        return self._engine_line_starts()[line - 1]

    def _line_and_column(self, position: types.Position) -> tuple[int, int]:
        """The line and the offset into it, in characters, of a protocol position."""
        if position.line >= len(self._lines):
            return len(self._lines) - 1, len(self._lines[-1])
        line = max(position.line, 0)
        content = _content(self._lines[line])
        return line, _characters(content, max(position.character, 0), self.encoding)

    def _engine_line_starts(self) -> list:
        if self._engine_starts is None:
            text = self.text
            starts = [0]
            found = text.find("\n")
            while found >= 0:
                starts.append(found + 1)
                found = text.find("\n", found + 1)
            self._engine_starts = starts
        return self._engine_starts


def _split(text: str) -> list:
    """The protocol lines of text, each with its line break; the last one,
    maybe empty, has none."""
    lines = _LINE_WITH_BREAK.findall(text)
    lines.append(text[max(text.rfind("\n"), text.rfind("\r")) + 1:])
    return lines


def _content(line: str) -> str:
    """The line without its line break."""
    return line.rstrip("\r\n")


def _units(text: str, encoding) -> int:
    """The length of text in code units of the encoding. A lone surrogate
    counts as the three bytes the engine is given for it in UTF-8."""
    if encoding == UTF8:
        return len(text.encode("utf-8", "surrogatepass"))
    if encoding == UTF16:
        return len(text.encode("utf-16-le", "surrogatepass")) // 2
    return len(text)


def _characters(text: str, units: int, encoding) -> int:
    """How many characters from the start of text fit in that many code units."""
    if encoding == UTF32 or text.isascii():
        return min(units, len(text))
    counted = 0
    for index, character in enumerate(text):
        counted += _width(character, encoding)
        if counted > units:
            return index
    return len(text)


def _width(character: str, encoding) -> int:
    code = ord(character)
    if encoding == UTF16:
        return 2 if code > 0xFFFF else 1
    return 1 if code < 0x80 else 2 if code < 0x800 else 3 if code < 0x10000 else 4
