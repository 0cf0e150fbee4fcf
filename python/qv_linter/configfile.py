"""Which pyproject.toml a run reads, and why the engine may drop it.

What the engine makes of the file is for the engine to say (see
_native.config_report): the command never reads it a second way.
"""

import pathlib

from qv_linter import _native

FILE_NAME = "pyproject.toml"
SECTIONS = ("qv-lint", "qv-linter")


def config_file(config_path) -> pathlib.Path:
    """The file the engine reads for config_path (None: the current directory)."""
    path = pathlib.Path(config_path or ".")
    if path.name == FILE_NAME and path.is_file():
        return path
    return path / FILE_NAME


def problem_with(path: pathlib.Path):
    """Why the engine uses the default configuration instead of this file's,
    or None if it uses the file or the file is absent."""
    return _native.config_report(str(path))["fallback_reason"]
