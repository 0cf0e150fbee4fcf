"""Runs one command in a fresh child process and measures it: wall time,
CPU time (user + sys) and peak memory (max RSS), from the child's own
resource usage as the kernel reports it on wait (see bench/measured_run.cpp)."""

import os
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path


@dataclass(frozen=True)
class Sample:
    wall: float  # seconds
    cpu: float  # seconds, user + sys
    max_rss: int  # bytes


class CommandFailed(Exception):
    pass


def measure(launcher: Path, command: list[str], cwd: Path, env: dict[str, str] | None = None,
            ok_exit_codes=(0,), timeout: int = 0) -> Sample:
    """Runs command once through the launcher; raises CommandFailed with the
    last line of its standard error when it exits with a code outside
    ok_exit_codes or runs out of time (timeout in seconds, 0 for none)."""
    read_end, write_end = os.pipe()
    with tempfile.TemporaryFile() as stderr, os.fdopen(read_end) as report:
        try:
            subprocess.run([str(launcher), str(write_end), str(timeout), *command], cwd=cwd,
                           env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=stderr, pass_fds=(write_end,))
        finally:
            os.close(write_end)
        fields = report.read().split()
        if len(fields) != 4:
            raise CommandFailed(f"no measurement: {_last_line(stderr)}")
        wall, cpu, max_rss_kib, status = fields
        if status == "timeout":
            raise CommandFailed(f"timed out after {timeout} s")
        if int(status) not in ok_exit_codes:
            raise CommandFailed(f"exit {status}: {_last_line(stderr)}")
    return Sample(wall=float(wall), cpu=float(cpu), max_rss=int(max_rss_kib) * 1024)


def _last_line(stream) -> str:
    stream.seek(0)
    lines = stream.read().decode(errors="replace").strip().splitlines()
    return lines[-1][:200] if lines else "no message"
