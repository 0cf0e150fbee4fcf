"""One run of the checking engine, wrapped the way the command needs it."""

import contextlib
import dataclasses
import os
import sys
import tempfile

from qv_linter._internal import check_files
from qv_linter.plugins import for_engine

INTERRUPTED = 130

# The engine's warnings that mean some file was not fully checked.
INCOMPLETE_CHECK_WARNINGS = (
    "Warning: could not read ", "Warning: plugin rule ", "Warning: query rule ")


@dataclasses.dataclass
class Outcome:
    findings: list
    # The engine's warning lines, each without its line break.
    warnings: list
    # The paths the engine was given.
    paths: list = dataclasses.field(default_factory=list)

    @property
    def incomplete_checks(self) -> int:
        """How many times a file could not be read or a plugin rule failed on one."""
        return sum(line.startswith(INCOMPLETE_CHECK_WARNINGS) for line in self.warnings)


def run_engine(paths, rules, config_path) -> Outcome:
    """Run check_files and collect the warnings it writes instead of showing them."""
    # Ctrl-C raises KeyboardInterrupt out of check_files (between files, or
    # from inside a plugin rule); the warnings written so far are then passed
    # on to standard error, since no caller will get to show them.
    with EngineWarnings() as warnings:
        findings = check_files(paths, for_engine(rules), config_path)
    return Outcome(findings, warnings.lines(), list(paths))


class EngineWarnings:
    """Collects what the engine writes to file descriptor 2 while it runs.

    The engine tells of unreadable files and failing plugin rules only by
    warning lines there, yet the exit status has to reflect them. They go to
    a file in memory rather than a pipe: the engine holds the interpreter for
    the whole run, so no thread of ours could drain a pipe that filled up.
    Plugins get the real standard error as sys.stderr meanwhile, so that
    what they print reaches the user at once and never mixes with the
    engine's lines. What was captured is kept for the caller when the run
    ends, or passed on unchanged when it ends with an exception.
    """

    def __enter__(self):
        self.data = b""
        _flush(sys.stderr)
        try:
            self._saved_fd = os.dup(2)
        except OSError:
            self._saved_fd = None  # standard error is closed: nothing to capture
            return self
        self._saved_stderr = sys.stderr
        plugins_stderr = _plugins_stderr(self._saved_fd, self._saved_stderr)
        self._capture_fd = _memory_file()
        os.dup2(self._capture_fd, 2)
        sys.stderr = plugins_stderr
        return self

    def __exit__(self, exc_type, exc_value, traceback):
        self.release(pass_on=exc_type is not None)

    def release(self, pass_on):
        """Restore file descriptor 2, passing what was captured on if asked; idempotent."""
        if self._saved_fd is None:
            return
        plugins_stderr, sys.stderr = sys.stderr, self._saved_stderr
        _flush(plugins_stderr)
        os.dup2(self._saved_fd, 2)
        os.close(self._saved_fd)
        self._saved_fd = None
        captured = _read_all(self._capture_fd)
        os.close(self._capture_fd)
        if pass_on:
            _write_all(2, captured)
        self.data = captured

    def lines(self) -> list:
        return self.data.decode("utf-8", "replace").splitlines()


def _memory_file() -> int:
    try:
        return os.memfd_create("qv-lint-warnings", os.MFD_CLOEXEC)
    except (AttributeError, OSError):  # a system without memory files
        with tempfile.TemporaryFile() as file:
            return os.dup(file.fileno())


def _plugins_stderr(fd, like):
    encoding = getattr(like, "encoding", None) or "utf-8"
    return open(fd, "w", buffering=1, closefd=False, encoding=encoding,
                errors="backslashreplace")


def _read_all(fd) -> bytes:
    os.lseek(fd, 0, os.SEEK_SET)
    chunks = []
    while chunk := os.read(fd, 1 << 16):
        chunks.append(chunk)
    return b"".join(chunks)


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
