"""A one-line indicator of how far a long run has got, on a terminal."""

import time

# A run that ends sooner than this shows nothing.
DELAY_SECONDS = 1.0


class Progress:
    """Files done of total, redrawn in place on standard error.

    Nothing is drawn unless the stream is a terminal and the run has lasted
    DELAY_SECONDS; finish() erases the line, so nothing of it stays behind.
    """

    def __init__(self, stream, clock=time.monotonic):
        self._stream = stream
        self._clock = clock
        self._started = clock()
        self._enabled = _is_terminal(stream)
        self._shown = False

    def advance(self, done: int, total: int):
        if not self._enabled or self._clock() - self._started < DELAY_SECONDS:
            return
        self._stream.write(f"\r\x1b[K{done} of {total} files checked")
        self._stream.flush()
        self._shown = True

    def clear(self):
        """Erase the line, to write something else; the next advance redraws it."""
        if self._shown:
            self._stream.write("\r\x1b[K")
            self._stream.flush()
            self._shown = False

    finish = clear


def _is_terminal(stream) -> bool:
    try:
        return stream is not None and stream.isatty()
    except (OSError, ValueError):
        return False
