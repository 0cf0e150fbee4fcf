"""One run of the checking engine, wrapped the way the command needs it."""

import contextlib
import dataclasses
import os
import sys
import tempfile

from qv_linter._internal import check_files

INTERRUPTED = 130

# The engine's warnings that mean some file was not fully checked.
INCOMPLETE_CHECK_WARNINGS = (
    "Warning: could not read ", "Warning: plugin rule ", "Warning: query rule ")


@dataclasses.dataclass
class Outcome:
    findings: list
    # How many times a file could not be read or a plugin rule failed on one.
    incomplete_checks: int


def run_engine(paths, rules, config_path) -> Outcome:
    """Run check_files; its warnings still reach standard error, once it ends."""
    # Ctrl-C raises KeyboardInterrupt out of check_files (between files, or
    # from inside a plugin rule); the warnings written so far are passed on.
    with _EngineWarnings() as warnings:
        findings = check_files(paths, rules, config_path)
    return Outcome(findings, warnings.count(INCOMPLETE_CHECK_WARNINGS))


class _EngineWarnings:
    """Collects what is written to file descriptor 2 while the engine runs.

    The engine tells of unreadable files and failing plugin rules only by
    warning lines there, yet the exit status has to reflect them. They go to
    a temporary file rather than a pipe: the engine holds the interpreter for
    the whole run, so no thread of ours could drain a pipe that filled up.
    Everything captured is passed on unchanged when the run ends.
    """

    def __enter__(self):
        self._text = ""
        _flush(sys.stderr)
        self._file = tempfile.TemporaryFile()
        try:
            self._saved_fd = os.dup(2)
        except OSError:
            self._saved_fd = None  # standard error is closed: nothing to capture
            self._file.close()
            return self
        os.dup2(self._file.fileno(), 2)
        return self

    def __exit__(self, *exc_info):
        self.release()

    def release(self):
        """Restore file descriptor 2 and pass the warnings on; idempotent."""
        if self._saved_fd is None:
            return
        _flush(sys.stderr)
        os.dup2(self._saved_fd, 2)
        os.close(self._saved_fd)
        self._saved_fd = None
        self._file.seek(0)
        captured = self._file.read()
        self._file.close()
        _write_all(2, captured)
        self._text = captured.decode("utf-8", "replace")

    def count(self, prefixes) -> int:
        return sum(line.startswith(prefixes) for line in self._text.splitlines())


def _flush(stream):
    if stream is not None:
        with contextlib.suppress(OSError, ValueError):
            stream.flush()


def _write_all(fd, data: bytes):
    view = memoryview(data)
    while view:
        try:
            written = os.write(fd, view)
        except InterruptedError:
            continue
        except OSError:
            return  # standard error is gone; there is no one left to tell
        view = view[written:]
