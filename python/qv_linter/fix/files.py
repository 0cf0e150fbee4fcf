"""Reading a file to fix and writing it back, all or nothing.

A file is written only if it still holds what was read: otherwise someone
changed it meanwhile, and the fixes, made for the old text, are dropped.
The new text replaces the old one in a single rename, so that a reader
sees one or the other; the file keeps its mode, and a link keeps pointing
at it.
"""

import contextlib
import dataclasses
import os
import tempfile


class ChangedMeanwhile(Exception):
    """The file no longer holds what was read."""


@dataclasses.dataclass(frozen=True)
class ReadFile:
    path: str
    data: bytes
    identity: tuple  # (size, mtime_ns, inode) when read


def read(path: str) -> ReadFile:
    with open(path, "rb") as file:
        status = os.fstat(file.fileno())
        data = file.read()
    return ReadFile(path, data, _identity(status))


def write(original: ReadFile, data: bytes):
    """Replace the file's text by `data`; ChangedMeanwhile, or OSError."""
    target = os.path.realpath(original.path)
    status = os.stat(target)
    if _identity(status) != original.identity or _contents(target) != original.data:
        raise ChangedMeanwhile(original.path)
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
