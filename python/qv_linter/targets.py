"""The files a run hands to the engine: each once, and only real files.

The engine's own discovery finds them; the command then leaves out what
cannot be Python at all (a dangling link, such as an editor's lock file, a
directory whose name ends in .py, or a named pipe found in a directory),
passes a file reached by several paths
(a link to a directory, overlapping arguments) once under the first path
found, names what it cannot check, and checks a script named on the command
line as Python whatever its name, and a named pipe named there as the text
it holds.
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
    """(each list of found files, project-relative (None for standard input),
    keeping a file the first time it is found and only what is a file;
    per list, {file: os.stat_result} of the files kept whose status was read).

    The statuses are handed on, so that nothing has to stat a file again.
    """
    seen = set()
    kept, statuses = [], []
    for directory, files in zip(directories, found):
        if files is None:
            kept.append(None)
            statuses.append({})
        else:
            files, known = _first_found(directory_prefix(directory), files, seen)
            kept.append(files)
            statuses.append(known)
    return kept, statuses


def directory_prefix(directory) -> str:
    """The directory with a separator after it, for joined()."""
    directory = os.fspath(directory)
    return directory if directory.endswith("/") else directory + "/"


def joined(prefix: str, path: str) -> str:
    """os.path.join(directory, path), given directory_prefix(directory).

    For the many paths of one directory: os.path.join costs several times
    as much, for each path.
    """
    return path if path.startswith("/") else prefix + path


def scripts(directory, relative_paths) -> list:
    """The paths named that are checked as text read by the command: regular
    files without the .py extension, and named pipes and character devices
    (such as a shell's <(...)) whatever their names, which are read once."""
    return [path for path in relative_paths if _is_script(os.path.join(directory, path))]


def _is_script(path) -> bool:
    try:
        mode = os.stat(path).st_mode
    except (OSError, ValueError):
        return False
    if stat.S_ISFIFO(mode) or stat.S_ISCHR(mode):
        return True
    return stat.S_ISREG(mode) and os.path.splitext(path)[1] != SCRIPT_SUFFIX


def _is_utf8(path) -> bool:
    try:
        path.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


_UNKNOWN = object()


def _first_found(prefix, files, seen):
    """(the files below the directory (its directory_prefix) that are files
    not in `seen`, adding them; {file: os.stat_result} of those whose status
    could be read)."""
    kept, known = [], {}
    for path in files:
        status = _status(joined(prefix, path))
        if status is None:
            continue
        if status is _UNKNOWN:
            kept.append(path)
            continue
        identity = (status.st_dev, status.st_ino)
        if identity in seen:
            continue
        seen.add(identity)
        kept.append(path)
        known[path] = status
    return kept, known


def _status(path):
    """The file's os.stat_result; None for what is no regular file at all;
    _UNKNOWN when it cannot be told (the engine then says why it cannot
    read the file)."""
    try:
        status = os.stat(path)
    except FileNotFoundError:
        return None if os.path.islink(path) else _UNKNOWN
    except OSError:
        return _UNKNOWN
    if not stat.S_ISREG(status.st_mode):
        # A directory named like a Python file, or a named pipe, socket or
        # device found in a directory: reading a pipe would wait for a
        # writer forever. One named on the command line is read as a script.
        return None
    return status
