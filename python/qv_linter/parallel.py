"""Checking many files at once: work units, slices balanced by size, workers.

The command turns its paths into units with the engine's own discovery:
every Python file below a directory, and every Python file named on the
command line, is a unit of its own, so that the work can be shared and each
file's result cached. Units are checked with _native.check_found_files,
which reads and checks each path as check_files does a file it found by
walking (a found path that is not UTF-8 included).

Units are cut into consecutive slices of about the same size; each slice is
one call, in this process or in a worker process. The results are put back
in unit order, so the output is the one of a single check_files call: it
checks files one after the other and a file's findings and warnings depend
only on that file, as long as every plugin rule's results depend only on
the path and text it is given.
"""

import contextlib
import dataclasses
import json
import os
import selectors
import subprocess
import sys
import tempfile
import traceback

from qv_linter import _native
from qv_linter._internal import Violation
from qv_linter.plugins import load_plugin_rules, one_line

# Slices per worker: enough that one large file does not leave the other
# workers idle at the end, few enough that each call's fixed cost is small.
SLICES_PER_WORKER = 8

FIELDS = ("file_path", "line", "col", "code", "message")


@dataclasses.dataclass(frozen=True)
class Unit:
    path: str  # as os.fsdecode gives it: a path that is not UTF-8 holds surrogates
    size: int
    text: str  # the path as findings and warnings show it

    @property
    def is_utf8(self) -> bool:
        return self.path == self.text


@dataclasses.dataclass
class SliceResult:
    findings: list
    warnings: bytes  # what the engine wrote to standard error, in order
    error: str | None = None  # the one-line message of a failed call
    traceback: str | None = None


class RunFailed(Exception):
    """A check that cannot go on; str() is the one-line message for the user."""

    def __init__(self, message, traceback_text=None):
        super().__init__(message)
        self.traceback_text = traceback_text


def plan_units(paths, config_path):
    """The units the paths stand for, in check order, and what the walk skipped."""
    units, skipped = [], []
    for path in paths:
        if os.path.isdir(path):
            found, skipped_here = _native.discover_files(path, config_path)
            skipped.extend(skipped_here)
            units.extend(_found_unit(file) for file in found)
        elif _is_python_file(path):
            units.append(Unit(path, _size(path), path))
        # Anything else stands for nothing, as it does for check_files.
    return units, skipped


def _found_unit(found):
    if isinstance(found, bytes):
        path = os.fsdecode(found)
        return Unit(path, _size(path), found.decode("utf-8", "replace"))
    return Unit(found, _size(found), found)


def _is_python_file(path) -> bool:
    """A regular file (links followed) whose extension is ".py", as check_files decides."""
    name = os.path.basename(path)
    return name.endswith(".py") and name != ".py" and os.path.isfile(path)


def _size(path) -> int:
    try:
        return os.stat(path).st_size
    except OSError:
        return 0


def make_slices(units, workers):
    """Consecutive runs of units, each about an equal share of the bytes."""
    total = sum(unit.size for unit in units)
    target = max(total // max(workers * SLICES_PER_WORKER, 1), 1)
    slices, current, size = [], [], 0
    for unit in units:
        current.append(unit)
        size += unit.size
        if size >= target:
            slices.append(current)
            current, size = [], 0
    if current:
        slices.append(current)
    return slices


def check_in_process(paths, rules, config_path) -> SliceResult:
    """One call of check_files, its warnings captured rather than passed on."""
    with CapturedStderr() as captured:
        try:
            findings = _native.check_found_files(paths, rules, config_path)
        except (KeyboardInterrupt, SystemExit):
            raise
        except BaseException as error:  # the engine's InternalError is no Exception
            failure = error
        else:
            failure = None
    if failure is None:
        return SliceResult(findings, captured.data)
    return SliceResult([], captured.data, one_line(failure),
                       "".join(traceback.format_exception(failure)))


def check_in_workers(slices, workers, plugin_references, config_path, advance=None):
    """The results of the slices, in slice order, from `workers` worker processes.

    Raises RunFailed when a worker dies; a slice whose call failed comes back
    with its error, and the slices after it are not waited for.
    """
    results = [None] * len(slices)
    # The largest slices first, so that no worker is left with a big one at
    # the end while the others are idle.
    pending = sorted(range(len(slices)), key=lambda index: -sum(u.size for u in slices[index]))
    pool = _WorkerPool(min(workers, len(slices)), plugin_references, config_path)
    try:
        done = 0
        for index, result in pool.run(slices, pending):
            results[index] = result
            done += 1
            if advance is not None:
                advance(done, len(slices))
            if result.error is not None and all(results[i] is not None for i in range(index)):
                break  # nothing after a failed slice would be printed
    finally:
        pool.close()
    return results


class _WorkerPool:
    def __init__(self, count, plugin_references, config_path):
        setup = json.dumps({"sys_path": sys.path, "plugins": list(plugin_references),
                            "config_path": config_path})
        self._workers = [_Worker(setup) for _ in range(count)]

    def run(self, slices, pending):
        """Yields (index, SliceResult) as workers finish their slices."""
        pending = list(reversed(pending))
        with selectors.DefaultSelector() as selector:
            for worker in self._workers:
                selector.register(worker.results, selectors.EVENT_READ, worker)
                if pending:
                    worker.start(pending.pop(), slices)
            while any(worker.busy for worker in self._workers):
                for key, _ in selector.select():
                    worker = key.data
                    if not worker.busy:
                        continue
                    index = worker.slice_index
                    result = worker.receive(slices)
                    if result is None:
                        selector.unregister(worker.results)
                        continue
                    yield index, result
                    if pending:
                        worker.start(pending.pop(), slices)

    def close(self):
        for worker in self._workers:
            worker.stop()


class _Worker:
    """One worker process: slices go in on its stdin, results come back on a pipe."""

    def __init__(self, setup):
        read_end, write_end = os.pipe()
        try:
            # A session of its own keeps Ctrl-C at the terminal from reaching
            # the worker: the command decides what an interrupt ends.
            self.process = subprocess.Popen(
                [sys.executable, "-m", "qv_linter.parallel", str(write_end)],
                stdin=subprocess.PIPE, pass_fds=(write_end,), start_new_session=True)
        finally:
            os.close(write_end)
        self.results = os.fdopen(read_end, "rb")
        self.slice_index = None
        self._send(setup)

    @property
    def busy(self):
        return self.slice_index is not None

    def start(self, index, slices):
        self.slice_index = index
        self._send(json.dumps([unit.path for unit in slices[index]]))

    def receive(self, slices):
        """The result of the slice in hand; RunFailed when the worker died."""
        line = self.results.readline()
        index, self.slice_index = self.slice_index, None
        if not line:
            status = self.process.wait()
            raise RunFailed(
                f"a worker process ended ({_describe_status(status)}) while checking "
                f"the files from {slices[index][0].text}")
        record = json.loads(line)
        findings = [Violation(*finding) for finding in record["findings"]]
        return SliceResult(findings, bytes.fromhex(record["warnings"]), record["error"],
                           record["traceback"])

    def _send(self, text):
        with contextlib.suppress(BrokenPipeError):
            self.process.stdin.write(text.encode() + b"\n")
            self.process.stdin.flush()

    def stop(self):
        """Ends the worker at once; no worker outlives the command."""
        with contextlib.suppress(OSError):
            self.process.stdin.close()
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.results.close()


def _describe_status(status):
    if status < 0:
        return f"killed by signal {-status}"
    return f"exit status {status}"


class CapturedStderr:
    """Collects what is written to file descriptor 2 while the block runs.

    The engine writes its warnings there. A temporary file rather than a
    pipe: the engine holds the interpreter for the whole call, so no thread
    could drain a pipe that filled up.
    """

    def __enter__(self):
        self.data = b""
        with contextlib.suppress(OSError, ValueError, AttributeError):
            sys.stderr.flush()
        self._file = tempfile.TemporaryFile()
        try:
            self._saved_fd = os.dup(2)
        except OSError:
            self._saved_fd = None  # standard error is closed: nothing to capture
            return self
        os.dup2(self._file.fileno(), 2)
        return self

    def __exit__(self, *exc_info):
        if self._saved_fd is not None:
            with contextlib.suppress(OSError, ValueError, AttributeError):
                sys.stderr.flush()
            os.dup2(self._saved_fd, 2)
            os.close(self._saved_fd)
            self._file.seek(0)
            self.data = self._file.read()
        self._file.close()


def _serve(result_fd):
    """The worker's loop: a setup line, then one line of paths per slice."""
    results = os.fdopen(result_fd, "w", encoding="utf-8")
    setup = json.loads(sys.stdin.readline())
    sys.path[:] = setup["sys_path"]
    rules = load_plugin_rules(setup["plugins"])
    for line in sys.stdin:
        result = check_in_process(json.loads(line), rules, setup["config_path"])
        record = {
            "findings": [[getattr(finding, field) for field in FIELDS]
                         for finding in result.findings],
            "warnings": result.warnings.hex(),
            "error": result.error,
            "traceback": result.traceback,
        }
        results.write(json.dumps(record) + "\n")
        results.flush()


if __name__ == "__main__":
    _serve(int(sys.argv[1]))
