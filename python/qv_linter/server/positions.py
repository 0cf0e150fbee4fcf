"""Where a finding lies in the editor's terms.

The engine reports a 1-based line and a 1-based column counted in bytes of
the line's UTF-8 text. Editors count lines from 0 and columns in the code
units of the position encoding agreed at initialisation: UTF-16 unless the
client offered UTF-8.
"""

from lsprotocol import types

UTF8 = types.PositionEncodingKind.Utf8


class LineIndex:
    """The lines of one document's text, for converting many findings."""

    def __init__(self, text: str, encoding=types.PositionEncodingKind.Utf16):
        # The engine counts lines by "\n" alone; a "\r" before it belongs to
        # no column a finding can point at.
        self._lines = text.split("\n")
        self._utf8 = encoding == UTF8

    def finding_range(self, line: int, col: int) -> types.Range:
        """From the finding's position to the end of its line."""
        number = min(max(line, 1), len(self._lines)) - 1
        data = self._lines[number].removesuffix("\r").encode("utf-8", "surrogatepass")
        start = min(max(col, 1) - 1, len(data))
        return types.Range(
            start=types.Position(line=number, character=self._units(data[:start])),
            end=types.Position(line=number, character=self._units(data)),
        )

    def _units(self, data: bytes) -> int:
        if self._utf8:
            return len(data)
        # A column inside a multi-byte character counts from its start.
        text = data.decode("utf-8", "ignore")
        return len(text.encode("utf-16-le", "surrogatepass")) // 2
