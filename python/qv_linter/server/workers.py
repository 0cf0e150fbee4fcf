"""Worker processes that run the checks, so that the server never does.

The engine holds the interpreter for a whole check, and a plugin rule may
hang, crash its process or print. A worker that overruns the time limit is
killed, one that dies is dropped, and the next check starts a fresh one.
"""

import asyncio
import dataclasses
import json
import sys

from qv_linter.server.rule_examples import ExampleFailure

# Replies for a large buffer are one long line.
_LINE_LIMIT = 1 << 30
# Seconds a new worker may take to import the package and the plugin rules.
_START_LIMIT = 120


class CheckFailed(Exception):
    """The check produced no result; the text says why, for the client's log."""


@dataclasses.dataclass
class Result:
    findings: list  # (line, col, code, message)
    warnings: list  # lines
    config: str | None  # the project's configuration file
    # Per finding, its fix or None (see fixes.fixes_of); the codes among
    # the findings whose rules allow noqa comments.
    fixes: list = dataclasses.field(default_factory=list)
    noqa: list = dataclasses.field(default_factory=list)


@dataclasses.dataclass
class FixAllResult:
    text: str | None  # the text with its safe fixes applied, None when none applies
    fixed: int
    warnings: list  # lines


@dataclasses.dataclass
class ExampleResult:
    failures: list  # ExampleFailure
    warnings: list  # lines


class _Worker:
    def __init__(self, process):
        self.process = process

    @classmethod
    async def start(cls, plugins):
        # -P keeps the server's directory, where the worker starts, off the
        # import path: a module there named like one of the standard library
        # would be imported in its place. Plugin modules there are still found.
        process = await asyncio.create_subprocess_exec(
            sys.executable, "-P", "-m", "qv_linter.server.worker", *plugins,
            stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE,
            limit=_LINE_LIMIT)
        worker = cls(process)
        try:
            ready = await asyncio.wait_for(process.stdout.readline(), _START_LIMIT)
        except TimeoutError:
            await worker.ended_status()
            raise OSError(f"it was not ready within {_START_LIMIT} s") from None
        if ready != b"ready\n":
            raise OSError(f"it ended before it was ready ({_describe(await worker.ended_status())})")
        return worker

    async def ask(self, request: dict) -> dict:
        self.process.stdin.write(json.dumps(request).encode() + b"\n")
        await self.process.stdin.drain()
        line = await self.process.stdout.readline()
        if not line:
            raise ConnectionError("the worker ended")
        return json.loads(line)

    def kill(self):
        if self.process.returncode is None:
            self.process.kill()

    async def ended_status(self):
        self.kill()
        return await self.process.wait()


class WorkerPool:
    def __init__(self, size: int, plugins=()):
        self._plugins = tuple(plugins)
        self._free = asyncio.Semaphore(size)
        self._idle: list[_Worker] = []
        self._busy: set[_Worker] = set()

    async def check(self, path: str, text: str, timeout: float) -> Result:
        """Check text as the file at path, in a worker; raises CheckFailed."""
        return await self._ask({"path": path, "text": text},
                               lambda reply: Result(reply["findings"], reply["warnings"], reply["config"],
                                                    reply["fixes"], reply["noqa"]),
                               f"the check of {path}", f"checking {path}", timeout)

    async def fix_all(self, path: str, text: str, timeout: float) -> FixAllResult:
        """Apply the safe fixes to text as the file at path, in a worker; raises CheckFailed."""
        return await self._ask({"fix_all": True, "path": path, "text": text},
                               lambda reply: FixAllResult(reply["text"], reply["fixed"], reply["warnings"]),
                               f"the fixing of {path}", f"fixing {path}", timeout)

    async def test_examples(self, config_file: str, timeout: float) -> ExampleResult:
        """Run the examples of the file's rules, in a worker; raises CheckFailed."""
        return await self._ask(
            {"examples_of": config_file},
            lambda reply: ExampleResult([ExampleFailure(*failure) for failure in reply["failures"]],
                                        reply["warnings"]),
            f"the run of the examples in {config_file}", f"running the examples in {config_file}",
            timeout)

    async def _ask(self, request: dict, read, what: str, doing: str, timeout: float):
        """read(the worker's reply to the request); `what` and `doing` name
        the request in the message of a failure."""
        async with self._free:
            worker = self._idle.pop() if self._idle else await self._start_worker()
            self._busy.add(worker)
            try:
                result = read(await asyncio.wait_for(worker.ask(request), timeout))
            except TimeoutError:
                await worker.ended_status()
                raise CheckFailed(f"{what} took longer than {timeout:g} s; "
                                  "its worker was stopped") from None
            except (ConnectionError, ValueError, KeyError):
                status = await worker.ended_status()
                raise CheckFailed(f"the worker {doing} ended unexpectedly "
                                  f"({_describe(status)}); a new one takes its place") from None
            except asyncio.CancelledError:
                worker.kill()  # it is in the middle of a request: useless now
                raise
            finally:
                self._busy.discard(worker)
            self._idle.append(worker)
            return result

    async def _start_worker(self):
        try:
            return await _Worker.start(self._plugins)
        except OSError as error:
            raise CheckFailed(f"cannot start a worker: {error}") from None

    def kill_all(self):
        """Stop every worker at once; for the server's own end."""
        for worker in [*self._idle, *self._busy]:
            worker.kill()
        self._idle.clear()


def _describe(status) -> str:
    return f"signal {-status}" if status < 0 else f"status {status}"
