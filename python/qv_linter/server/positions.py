"""A document's text, and positions in it in the editor's terms and the engine's.

The protocol counts lines from 0, each ended by "\\n", "\\r\\n" or "\\r"
(and by nothing else: not by a form feed, nor by U+2028), and columns in
the code units of the position encoding agreed at initialisation. The
engine counts lines from 1, each ended by "\\n" alone, and columns from 1
in bytes of the line's UTF-8 text. Every conversion between the two goes
through an offset into the text, counted in characters, and happens here.
"""

import bisect
import re

from lsprotocol import types

UTF8 = types.PositionEncodingKind.Utf8
UTF16 = types.PositionEncodingKind.Utf16
UTF32 = types.PositionEncodingKind.Utf32

_PROTOCOL_LINE_BREAK = re.compile(r"\r\n|\r|\n")


class Text:
    """The text of an open document, as the client's edits change it."""

    def __init__(self, text: str, encoding=UTF16):
        self.text = text
        self.encoding = encoding
        self._protocol_starts = None  # offsets where the protocol's lines start
        self._engine_starts = None  # offsets where the engine's lines start

    def edit(self, change_range: types.Range | None, new_text: str):
        """Replace the range (the whole text where it is None) by new_text."""
        if change_range is None:
            self.text = new_text
        else:
            start = self.offset(change_range.start)
            end = max(self.offset(change_range.end), start)
            self.text = self.text[:start] + new_text + self.text[end:]
        self._protocol_starts = self._engine_starts = None

    def offset(self, position: types.Position) -> int:
        """The offset a protocol position points at. A line past the last
        one means the end of the text, a column past the end of its line the
        end of the line, and a column inside a character that character's
        start."""
        starts = self._line_starts()
        if position.line >= len(starts):
            return len(self.text)
        start, end = self._protocol_line(max(position.line, 0))
        return start + _characters(self.text[start:end], max(position.character, 0), self.encoding)

    def position(self, offset: int) -> types.Position:
        """The protocol position of an offset; one within a line break is
        taken as the end of its line."""
        line = bisect.bisect_right(self._line_starts(), offset) - 1
        start, end = self._protocol_line(line)
        return types.Position(line=line, character=_units(self.text[start:min(offset, end)], self.encoding))

    def finding_range(self, line: int, col: int) -> types.Range:
        """From a finding's position (the engine's line and byte column) to
        the end of the protocol line that holds it. A position past the end
        of a line or of the text is taken as that end."""
        starts = self._engine_line_starts()
        number = min(max(line, 1), len(starts)) - 1
        start = starts[number]
        end = starts[number + 1] - 1 if number + 1 < len(starts) else len(self.text)
        return self.range_to_line_end(start + _characters(self.text[start:end], max(col, 1) - 1, UTF8))

    def range_to_line_end(self, offset: int) -> types.Range:
        """From the offset to the end of its protocol line."""
        begin = self.position(offset)
        line_start, line_end = self._protocol_line(begin.line)
        return types.Range(
            start=begin,
            end=types.Position(line=begin.line, character=_units(self.text[line_start:line_end], self.encoding)))

    def _protocol_line(self, line: int) -> tuple[int, int]:
        """Start and end offsets of a protocol line, without its line break."""
        starts = self._line_starts()
        start = starts[line]
        if line + 1 == len(starts):
            return start, len(self.text)
        end = starts[line + 1] - 1
        if self.text[end] == "\n" and end > start and self.text[end - 1] == "\r":
            end -= 1
        return start, end

    def _line_starts(self) -> list:
        if self._protocol_starts is None:
            self._protocol_starts = [0, *(found.end() for found in _PROTOCOL_LINE_BREAK.finditer(self.text))]
        return self._protocol_starts

    def _engine_line_starts(self) -> list:
        if self._engine_starts is None:
            starts = [0]
            found = self.text.find("\n")
            while found >= 0:
                starts.append(found + 1)
                found = self.text.find("\n", found + 1)
            self._engine_starts = starts
        return self._engine_starts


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
