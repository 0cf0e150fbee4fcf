"""Cutting the bytes the client sends into messages, and finding the next
message again after a malformed one.

A message is header lines, an empty line and a body of as many bytes as its
Content-Length header says. Header lines ought to end in "\\r\\n"; one that
ends in "\\n" alone is taken as well. A header without a usable length
(missing, not a number, too large) leaves the body's end unknown: it is
taken to be the end of the JSON text that starts there, or else the next
Content-Length header, and what lies before that header is dropped. The
reader is told what was dropped, and why, to log it.
"""

import dataclasses
import json
import re

# Larger bodies are taken for a malformed length; the workers' replies
# have the same limit.
MAX_BODY = 1 << 30
# Header lines without an end in sight: dropped, keeping only what may be
# the start of the next header.
MAX_HEADER = 1 << 16

_HEADER_END = re.compile(rb"\r?\n\r?\n")
_LENGTH = re.compile(rb"content-length[ \t]*:[ \t]*", re.IGNORECASE)
_HEADER_LINE = re.compile(rb"[!#$%&'*+.^_`|~0-9A-Za-z-]+[ \t]*:.*")


@dataclasses.dataclass(frozen=True)
class Body:
    """The body of a well-formed message."""

    data: bytes


@dataclasses.dataclass(frozen=True)
class Unframed:
    """A JSON text found where a body without a usable length was."""

    data: bytes
    header: bytes  # the header lines, for the reply's or the log's words


@dataclasses.dataclass(frozen=True)
class Dropped:
    """Bytes that are no message."""

    data: bytes
    reason: str


class FrameReader:
    def __init__(self):
        self._buffer = bytearray()

    def feed(self, data: bytes) -> list:
        """The messages, and the bytes dropped, that data completes."""
        self._buffer += data
        events = []
        while (event := self._next()) is not None:
            events.append(event)
        return [event for event in events if not (isinstance(event, Dropped) and not event.data.strip())]

    def end(self) -> list:
        """What is left when the input ends: a message cut short, if anything."""
        left, self._buffer = bytes(self._buffer), bytearray()
        return [Dropped(left, "the input ended inside a message")] if left.strip() else []

    def _next(self):
        """The next event the buffer holds, having taken its bytes off; None
        until more bytes come."""
        buffer = self._buffer
        header_end = _HEADER_END.search(buffer)
        if header_end is None:
            return self._drop_overlong_header()
        header = bytes(buffer[:header_end.start()])
        lines = header.replace(b"\r\n", b"\n").split(b"\n")
        length_line = next((index for index in reversed(range(len(lines))) if _LENGTH.search(lines[index])), None)
        if length_line is not None:
            found = _LENGTH.search(lines[length_line])
            before = lines[length_line][:found.start()]
            if before.strip() or not all(_HEADER_LINE.fullmatch(line) or not line.strip()
                                         for line in lines[:length_line]):
                # What comes before this header is no header: the rest of
                # a message dropped or cut short, or stray output.
                cut = _offset_of_line(header, length_line) + found.start()
                data = bytes(buffer[:cut])
                del buffer[:cut]
                return Dropped(data, "bytes that are no header")
            length = _length(lines[length_line][found.end():])
            if length is not None:
                if len(buffer) - header_end.end() < length:
                    return None
                body = bytes(buffer[header_end.end():header_end.end() + length])
                del buffer[:header_end.end() + length]
                return self._split_at_next_header(body)
        return self._unframed(header, header_end.end())

    def _unframed(self, header: bytes, body_start: int):
        """The event for a body whose length is not known."""
        buffer = self._buffer
        text = bytes(buffer[body_start:]).decode("utf-8", "surrogateescape")
        stripped = text.lstrip()
        if stripped.startswith(("{", "[")):
            try:
                _, end = json.JSONDecoder().raw_decode(stripped)
            except ValueError:
                pass
            else:
                size = len(text[:len(text) - len(stripped) + end].encode("utf-8", "surrogateescape"))
                data = bytes(buffer[body_start:body_start + size])
                del buffer[:body_start + size]
                return Unframed(data.strip(), header)
        next_header = _LENGTH.search(buffer, body_start)
        if next_header is None:
            return None
        data = bytes(buffer[:next_header.start()])
        del buffer[:next_header.start()]
        return Dropped(data, "a message without a usable Content-Length header")

    def _split_at_next_header(self, body: bytes):
        """The body, unless it is no JSON text and holds a header: then its
        length was wrong, and the bytes from the header on are read again."""
        found = _LENGTH.search(body)
        if found is None or found.start() == 0:
            return Body(body)
        try:
            json.loads(body)
        except ValueError:
            self._buffer[:0] = body[found.start():]
            return Body(body[:found.start()])
        return Body(body)

    def _drop_overlong_header(self):
        buffer = self._buffer
        if len(buffer) <= MAX_HEADER:
            return None
        headers = list(_LENGTH.finditer(buffer))
        keep = headers[-1].start() if headers and headers[-1].start() > 0 else len(buffer) - 64
        data = bytes(buffer[:keep])
        del buffer[:keep]
        return Dropped(data, "header lines without an end")


def _length(value: bytes):
    value = value.strip()
    if not value.isdigit() or len(value) > 12:
        return None
    length = int(value)
    return length if length <= MAX_BODY else None


def _offset_of_line(header: bytes, index: int) -> int:
    """The offset in header (whose lines may end in "\\r\\n") of line index."""
    offset = 0
    for _ in range(index):
        offset = header.index(b"\n", offset) + 1
    return offset
