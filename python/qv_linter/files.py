"""The files a run hands to the engine: each once, and only real files.

The engine's own discovery finds them (_native.python_files); the command
then leaves out what cannot be Python at all (a dangling link, such as an
editor's lock file, or a directory whose name ends in .py), passes a file
reached by several paths (a link to a directory, overlapping arguments)
once under the first path found, and names what it cannot check.
"""

import os
import stat

from qv_linter import _native


def checkable(paths):
    """(the paths the engine can take, why each of the others cannot be checked)."""
    usable, problems = [], []
    for path in paths:
        problem = _name_problem(path)
        if problem:
            problems.append(f"cannot check {shown(path)}: {problem}")
        else:
            usable.append(path)
    return usable, problems


def files_to_check(paths, config_path):
    """(the files to check, each once, why each of the others cannot be checked)."""
    found, problems = checkable(_native.python_files(paths, config_path))
    files, seen = [], set()
    for path in found:
        identity = _identity(path)
        if identity is None or identity in seen:
            continue
        if identity is not _UNKNOWN:
            seen.add(identity)
        files.append(path)
    return files, problems


def shown(path) -> str:
    """A path as text that any stream can take: undecodable bytes escaped."""
    return os.fsencode(path).decode("utf-8", "backslashreplace")


def _name_problem(path):
    if not _is_utf8(path):
        return "its name is not UTF-8"
    # The engine takes a file named on the command line only by its
    # extension; a script without one would otherwise pass unchecked.
    if os.path.isfile(path) and os.path.splitext(path)[1] != ".py":
        return "only files whose names end in .py are checked"
    return None


def _is_utf8(path) -> bool:
    try:
        path.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


_UNKNOWN = object()


def _identity(path):
    """The file's device and inode; None for what is no file at all;
    _UNKNOWN when it cannot be told (the engine then says why it cannot
    read the file)."""
    try:
        status = os.stat(path)
    except FileNotFoundError:
        return None if os.path.islink(path) else _UNKNOWN
    except OSError:
        return _UNKNOWN
    if stat.S_ISDIR(status.st_mode):
        return None
    return (status.st_dev, status.st_ino)
