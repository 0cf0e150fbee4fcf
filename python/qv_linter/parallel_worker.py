"""A worker process of parallel.py: python -m qv_linter.parallel_worker RESULT_FD COMMAND_PID.

A module of its own, so that the command never loads ctypes: loading it
opens a file that would take the place of a standard stream the command
found closed.
"""

import contextlib
import ctypes
import os
import signal
import sys

from qv_linter import parallel

# prctl's request that the kernel send a signal when the parent ends.
_PR_SET_PDEATHSIG = 1


def end_with_the_command(command_pid):
    """Have the kernel kill this worker when the command ends, however it
    ends (even by SIGKILL, which leaves it no time to end its workers)."""
    if sys.platform.startswith("linux"):
        with contextlib.suppress(OSError, AttributeError):
            ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)
    if os.getppid() != command_pid:
        os._exit(1)  # the command ended before the request was made


if __name__ == "__main__":
    end_with_the_command(int(sys.argv[2]))
    parallel.serve(int(sys.argv[1]))
