"""Reading a file to fix and writing it back, all or nothing.

A file is written only if it still holds what was read: otherwise someone
changed it meanwhile, and the fixes, made for the old text, are dropped.
The new text replaces the old one in a single rename, so that a reader
sees one or the other; the file keeps its mode, and a link keeps pointing
at it. Only a regular file is read: a named pipe or a device would wait for
a writer or give other text than the check read. Only a file the user may
write is replaced, although the rename needs no more than a writable
directory.
"""

import contextlib
import dataclasses
import errno
import os
import stat
import tempfile


class ChangedMeanwhile(Exception):
    """The file no longer holds what was read."""


class NotRegularFile(OSError):
    """The path names a named pipe, a device or the like, which is neither
    read again nor written."""

    def __init__(self, path):
        super().__init__(None, "not a regular file", path)


@dataclasses.dataclass(frozen=True)
class ReadFile:
    path: str
    data: bytes
    identity: tuple  # (size, mtime_ns, inode) when read


def read(path: str) -> ReadFile:
    """The file's text; NotRegularFile, or OSError."""
    if not stat.S_ISREG(os.stat(path).st_mode):
        raise NotRegularFile(path)
    # Not blocking: a named pipe put in the file's place meanwhile is
    # refused below rather than waited on.
    with open(os.open(path, os.O_RDONLY | os.O_NONBLOCK), "rb") as file:
        status = os.fstat(file.fileno())
        if not stat.S_ISREG(status.st_mode):
            raise NotRegularFile(path)
        data = file.read()
    return ReadFile(path, data, _identity(status))


def write(original: ReadFile, data: bytes):
    """Replace the file's text by `data`; ChangedMeanwhile, or OSError."""
    target = os.path.realpath(original.path)
    status = os.stat(target)
    if _identity(status) != original.identity or _contents(target) != original.data:
        raise ChangedMeanwhile(original.path)
    if not os.access(target, os.W_OK):
        raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), original.path)
    handle, temporary = tempfile.mkstemp(dir=os.path.dirname(target),
                                         prefix=f".{os.path.basename(target)}.")
    try:
        with os.fdopen(handle, "wb") as file:
            file.write(data)
            file.flush()
            os.fchmod(file.fileno(), status.st_mode & 0o7777)
            with contextlib.suppress(OSError):  # only the owner's own, or root, can
                os.fchown(file.fileno(), status.st_uid, status.st_gid)
        # The last look: an edit saved since the one above loses to none.
        if _identity(os.stat(target)) != original.identity:
            raise ChangedMeanwhile(original.path)
        os.replace(temporary, target)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise


def _contents(path) -> bytes:
    with open(path, "rb") as file:
        return file.read()


def _identity(status) -> tuple:
    return status.st_size, status.st_mtime_ns, status.st_ino
