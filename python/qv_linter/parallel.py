"""Checking many files at once: slices balanced by size, worker processes.

The files of an engine run are cut into consecutive slices of about the same
size; each slice is one call of check_files, in this process or in a worker
process started in the same directory. Putting the results back in slice
order gives the output of a single call: check_files checks its files one
after the other and a file's findings and warnings depend only on that
file, as long as every plugin rule's results depend only on the path and
text it is given.
"""

import contextlib
import dataclasses
import json
import os
import selectors
import signal
import subprocess
import sys
import threading
import traceback

from qv_linter._internal import Violation
from qv_linter._native import check_files_by_path
from qv_linter.plugins import for_engine, load_plugin_rules, one_line
from qv_linter.query_rules import rule_from_fields
from qv_linter.runner import EngineWarnings

# A slice takes SHARE_OF_THE_REST / workers of the bytes not yet cut, and no
# less than 1 / (workers * SMALLEST_SLICE_DIVISOR) of all of them. The slices
# shrink towards the end, so that the last ones, during which a worker may
# wait for the others, are short; yet they are few, since each call has a
# fixed cost (the query rules are compiled for each).
SHARE_OF_THE_REST = 0.5
SMALLEST_SLICE_DIVISOR = 32

FIELDS = ("file_path", "line", "col", "code", "message")

# Where the command started: the import path may name directories relative
# to it, while workers start in a project's directory.
_STARTING_DIRECTORY = os.getcwd()


@dataclasses.dataclass(frozen=True)
class Unit:
    path: str  # as check_files is given it
    size: int
    text: str  # the path as findings and warnings show it


@dataclasses.dataclass
class SliceResult:
    # Per path of the call, the findings its check produced, in order.
    shares: list
    # Per path, whether its findings may depend on another file's text.
    depends_on_other_files: list
    warnings: bytes  # what the engine wrote to standard error, in order
    error: str | None = None  # the one-line message of a failed call
    traceback: str | None = None
    # {index of a path: fix.command.FileFix} of the files a worker fixed.
    fixes: dict = dataclasses.field(default_factory=dict)


class RunFailed(Exception):
    """A check that cannot go on; str() is the one-line message for the user."""

    def __init__(self, message, traceback_text=None):
        super().__init__(message)
        self.traceback_text = traceback_text


def make_slices(units, workers):
    """Consecutive runs of units, smaller by their bytes towards the end."""
    workers = max(workers, 1)
    rest = sum(unit.size for unit in units)
    smallest = max(rest // (workers * SMALLEST_SLICE_DIVISOR), 1)

    def target():
        return max(int(rest * SHARE_OF_THE_REST / workers), smallest)

    slices, current, size, wanted = [], [], 0, target()
    for unit in units:
        current.append(unit)
        size += unit.size
        if size >= wanted:
            slices.append(current)
            rest -= size
            current, size, wanted = [], 0, target()
    if current:
        slices.append(current)
    return slices


def check_in_process(paths, rules, config_path) -> SliceResult:
    """One call of check_files, its warnings captured rather than passed on."""
    with CapturedStderr() as captured:
        try:
            by_path = check_files_by_path(paths, for_engine(rules), config_path)
        except (KeyboardInterrupt, SystemExit):
            raise
        except BaseException as error:  # the engine's InternalError is no Exception
            failure = error
        else:
            failure = None
    if failure is None:
        return SliceResult([share for share, _ in by_path],
                           [depends for _, depends in by_path], captured.data)
    return SliceResult([], [], captured.data, one_line(failure),
                       "".join(traceback.format_exception(failure)))


def check_in_workers(slices, workers, plugin_references, query_rule_fields, config_path,
                     advance=None, fix=None):
    """The results of the slices, in slice order, from `workers` worker processes.

    With `fix` ({"unsafe": bool}), the workers also fix the files they
    checked that have something to fix (see fix.command).

    Raises RunFailed when a worker dies; a slice whose call failed comes back
    with its error, and the slices after it are not waited for.
    """
    results = [None] * len(slices)
    # The largest slices first, so that no worker is left with a big one at
    # the end while the others are idle.
    pending = sorted(range(len(slices)), key=lambda index: -sum(u.size for u in slices[index]))
    with _signals_reach_workers() as workers_of:
        pool = workers_of.pool = _WorkerPool(min(workers, len(slices)), plugin_references,
                                             query_rule_fields, config_path, fix)
        try:
            for index, result in pool.run(slices, pending):
                results[index] = result
                if advance is not None:
                    advance(slices[index])
                if _first_failure_is_known(results):
                    break  # nothing after a failed slice would be shown
        finally:
            pool.close()
    return results


class _Ended(BaseException):
    """The command was asked to end by the signal `signum`."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


# Signals that end the command, which first ends its workers: they are in
# sessions of their own, so that Ctrl-C at the terminal reaches only the
# command, and so is every other signal of the terminal.
_ENDING_SIGNALS = (signal.SIGTERM, signal.SIGHUP)


@contextlib.contextmanager
def _signals_reach_workers():
    """While workers run: SIGTERM and SIGHUP end them before the command
    ends by the same signal; Ctrl-Z (SIGTSTP) stops them with the command,
    and they go on when it does. Yields an object whose `pool` is to be set."""
    workers_of = _PoolHolder()
    if threading.current_thread() is not threading.main_thread():
        yield workers_of  # only the main thread can handle signals
        return

    def end(signum, frame):
        raise _Ended(signum)

    def stop(signum, frame):
        workers_of.signal(signal.SIGSTOP)
        # SIGSTOP, which the system never discards: the default action of
        # SIGTSTP is dropped in a process group without a parent to resume it.
        os.kill(os.getpid(), signal.SIGSTOP)  # returns once continued
        workers_of.signal(signal.SIGCONT)

    handled = {signum: end for signum in _ENDING_SIGNALS} | {signal.SIGTSTP: stop}
    previous = {signum: signal.signal(signum, handler) for signum, handler in handled.items()}
    try:
        yield workers_of
    except _Ended as ended:
        # The workers are gone; end as the signal would have ended the command.
        signal.signal(ended.signum, signal.SIG_DFL)
        os.kill(os.getpid(), ended.signum)
        raise
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)


class _PoolHolder:
    pool = None

    def signal(self, signum):
        if self.pool is not None:
            self.pool.signal(signum)


def _first_failure_is_known(results) -> bool:
    """Whether some slice failed and every slice before it has its result."""
    for result in results:
        if result is None:
            return False
        if result.error is not None:
            return True
    return False


class _WorkerPool:
    def __init__(self, count, plugin_references, query_rule_fields, config_path, fix=None):
        import_path = [os.path.join(_STARTING_DIRECTORY, entry) for entry in sys.path]
        setup = json.dumps({"sys_path": import_path, "plugins": list(plugin_references),
                            "query_rules": list(query_rule_fields), "config_path": config_path,
                            "fix": fix})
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

    def signal(self, signum):
        for worker in self._workers:
            worker.signal(signum)

    def close(self):
        for worker in self._workers:
            worker.stop()


class _Worker:
    """One worker process: slices go in on its stdin, results come back on a pipe."""

    def __init__(self, setup):
        read_end, write_end = os.pipe()
        try:
            # A session of its own keeps Ctrl-C at the terminal from reaching
            # the worker: the command decides what an interrupt ends. -P keeps
            # the project's directory, where the worker starts, off the import
            # path: a module there named like one of the standard library
            # would be imported in its place (and compiled anew each time).
            self.process = subprocess.Popen(
                [sys.executable, "-P", "-m", "qv_linter.parallel_worker", str(write_end),
                 str(os.getpid())],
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
        shares = [[Violation(*finding) for finding in share] for share in record["shares"]]
        fixes = _fixes_from_records(record["fixes"])
        return SliceResult(shares, record["depends_on_other_files"],
                           bytes.fromhex(record["warnings"]), record["error"], record["traceback"],
                           fixes)

    def _send(self, text):
        with contextlib.suppress(BrokenPipeError):
            self.process.stdin.write(text.encode() + b"\n")
            self.process.stdin.flush()

    def signal(self, signum):
        if self.process.returncode is None:
            with contextlib.suppress(OSError):
                self.process.send_signal(signum)

    def stop(self):
        """Ends the worker at once; no worker outlives the command."""
        with contextlib.suppress(OSError):
            self.process.stdin.close()
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.results.close()


def _fixes_from_records(records) -> dict:
    if not records:
        return {}
    # Imported only when there is something fixed: a worker that only
    # checks starts sooner without it.
    from qv_linter.fix.command import FileFix
    return {int(index): FileFix.from_record(fix, Violation) for index, fix in records.items()}


def _describe_status(status):
    if status < 0:
        return f"killed by signal {-status}"
    return f"exit status {status}"


# What the engine writes to file descriptor 2 during a call, as bytes in
# `data`; plugins print to the real standard error meanwhile.
CapturedStderr = EngineWarnings


def serve(result_fd):
    """The worker's loop: a setup line, then one line of paths per slice.

    The rules are the plugin rules loaded by the command's references, then
    the project's query rules, in the command's order. With fixing asked
    for, the files of a slice are fixed once the slice is checked; the fix
    matches that the check finds are kept for that meanwhile.
    """
    results = os.fdopen(result_fd, "w", encoding="utf-8")
    setup = json.loads(sys.stdin.readline())
    sys.path[:] = setup["sys_path"]
    rules = load_plugin_rules(setup["plugins"])
    rules += [rule_from_fields(fields) for fields in setup["query_rules"]]
    fix = setup["fix"]
    for line in sys.stdin:
        paths = json.loads(line)
        result = (check_in_process(paths, rules, setup["config_path"]) if fix is None
                  else _check_and_fix(paths, rules, setup["config_path"], fix["unsafe"]))
        record = {
            "shares": [[[getattr(finding, field) for field in FIELDS] for finding in share]
                       for share in result.shares],
            "depends_on_other_files": result.depends_on_other_files,
            "warnings": result.warnings.hex(),
            "error": result.error,
            "traceback": result.traceback,
            "fixes": {index: file_fix.as_record() for index, file_fix in result.fixes.items()},
        }
        results.write(json.dumps(record) + "\n")
        results.flush()


def _check_and_fix(paths, rules, config_path, unsafe) -> SliceResult:
    """check_in_process, then the fixes of the files checked."""
    from qv_linter.fix.command import fix_checked_files, matches_kept
    with matches_kept(rules):
        result = check_in_process(paths, rules, config_path)
        if result.error is None:
            result.fixes = fix_checked_files(paths, result.shares, rules, config_path, unsafe)
    return result
