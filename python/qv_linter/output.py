"""Writing the command's output: telling a full disk from a reader that has
gone away, and keeping what is meant for one standard stream out of another."""

import contextlib
import enum
import errno
import os
import re
import sys


class Written(enum.Enum):
    ALL = "all"
    READER_GONE = "reader gone"  # a closed pipe: not a fault of the linting
    FAILED = "failed"


def guard_standard_streams():
    """Give a closed standard stream a sink, so that nothing meant for one
    lands in another: Python prints to stdout when stderr is None, and a file
    opened later would take over the free descriptor."""
    for fd in (0, 1, 2):
        if _is_closed(fd):
            sink = os.open(os.devnull, os.O_RDWR)  # the lowest free descriptor
            if sink != fd:
                os.dup2(sink, fd)
                os.close(sink)
    # The interpreter leaves a stream None when its descriptor was closed at
    # start; that descriptor is the sink now, kept open until the process ends.
    if sys.stdout is None:
        sys.stdout = open(1, "w", closefd=False)
    if sys.stderr is None:
        sys.stderr = open(2, "w", closefd=False)


def _is_closed(fd) -> bool:
    try:
        os.fstat(fd)
    except OSError:
        return True
    return False


# Lines go out in chunks of about this many bytes: line by line would be a
# system call per line where standard output is unbuffered (PYTHONUNBUFFERED).
CHUNK_BYTES = 1 << 16


def write_output(lines):
    """Write the lines to standard output; (Written, the error's text or None)."""
    try:
        binary = getattr(sys.stdout, "buffer", None)
        if binary is None:
            for line in lines:
                sys.stdout.write(line)
        else:
            sys.stdout.flush()
            for chunk in _encoded_chunks(lines, sys.stdout.encoding, sys.stdout.errors):
                _write_fully(binary, chunk)
            binary.flush()
        sys.stdout.flush()
    except BrokenPipeError:
        _silence_stdout()
        return Written.READER_GONE, None
    except OSError as error:
        _silence_stdout()
        return Written.FAILED, error.strerror or str(error)
    return Written.ALL, None


def _encoded_chunks(lines, encoding, errors):
    """The lines encoded as the text stream would, joined into chunks; the
    lines before one that cannot be encoded still come out before the error."""
    chunk, size = [], 0
    for line in lines:
        try:
            data = line.encode(encoding, errors)
        except UnicodeEncodeError:
            yield b"".join(chunk)
            raise
        chunk.append(data)
        size += len(data)
        if size >= CHUNK_BYTES:
            yield b"".join(chunk)
            chunk, size = [], 0
    if chunk:
        yield b"".join(chunk)


def _write_fully(binary, data: bytes):
    # An unbuffered stream may take only a part, as it does when the reader
    # goes away or the disk fills up; writing the rest then raises the error,
    # where a text stream would have let the loss pass unnoticed.
    view = memoryview(data)
    while view:
        written = binary.write(view)
        if written is None:  # a non-blocking descriptor that is full
            raise BlockingIOError(errno.EAGAIN, "standard output would block")
        view = view[written:]


def _silence_stdout():
    # Python flushes stdout once more at exit; point it at devnull so that
    # this last flush does not fail too.
    with contextlib.suppress(OSError, ValueError):
        sink = os.open(os.devnull, os.O_WRONLY)
        os.dup2(sink, sys.stdout.fileno())
        os.close(sink)


def tell(line: str):
    """One line on standard error, its control characters escaped; a stderr
    that cannot be written is no reason to fail the run."""
    with contextlib.suppress(OSError, ValueError):
        print(escape_controls(line), file=sys.stderr, flush=True)


# Control characters other than the tab: a terminal acts on them (an escape
# sequence can move the cursor or rewrite what is shown, a carriage return
# or line feed splits one line into several), so names and messages written
# for people show them escaped.
_CONTROL = re.compile("[\x00-\x08\x0a-\x1f\x7f-\x9f]")
_NAMED_ESCAPES = {"\n": "\\n", "\r": "\\r"}


def escape_controls(text: str) -> str:
    """The text with its control characters (but the tab) as backslash escapes."""
    if not _CONTROL.search(text):
        return text
    return _CONTROL.sub(_escape, text)


def _escape(match) -> str:
    char = match.group()
    return _NAMED_ESCAPES.get(char) or f"\\x{ord(char):02x}"
