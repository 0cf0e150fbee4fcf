"""The files a run hands to the engine: each once, and only real files.

The engine's own discovery finds them; the command then leaves out what
cannot be Python at all (a dangling link, such as an editor's lock file, or
a directory whose name ends in .py), passes a file reached by several paths
(a link to a directory, overlapping arguments) once under the first path
found, names what it cannot check, and checks a script named on the command
line as Python whatever its name.
"""

import os
import stat

# What a script without the extension is checked as; the engine takes a
# file named on the command line by its extension only.
SCRIPT_SUFFIX = ".py"


def checkable(paths):
    """(the paths the engine can take, why each of the others cannot be checked)."""
    usable, problems = [], []
    for path in paths:
        if _is_utf8(path):
            usable.append(path)
        else:
            problems.append(f"cannot check {shown(path)}: its name is not UTF-8")
    return usable, problems


def shown(path) -> str:
    """A path as text that any stream can take: undecodable bytes escaped."""
    return os.fsencode(path).decode("utf-8", "backslashreplace")


def once_each(directories, found):
    """Each list of found files (project-relative; None for standard input),
    keeping a file the first time it is found and only what is a file."""
    seen = set()
    return [None if files is None
            else [path for path in files if _first_time(os.path.join(directory, path), seen)]
            for directory, files in zip(directories, found)]


def scripts(directory, relative_paths) -> list:
    """The paths named that are regular files without the .py extension."""
    return [path for path in relative_paths
            if os.path.splitext(path)[1] != SCRIPT_SUFFIX
            and os.path.isfile(os.path.join(directory, path))]


def _is_utf8(path) -> bool:
    try:
        path.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


_UNKNOWN = object()


def _first_time(path, seen) -> bool:
    identity = _identity(path)
    if identity is None or identity in seen:
        return False
    if identity is not _UNKNOWN:
        seen.add(identity)
    return True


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
