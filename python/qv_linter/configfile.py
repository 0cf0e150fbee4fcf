"""Which pyproject.toml a run reads.

What the engine makes of the file (whether it falls back to the defaults,
what it skips) is for the engine to say: see _native.config_report.
"""

import pathlib

FILE_NAME = "pyproject.toml"
SECTIONS = ("qv-lint", "qv-linter")


def config_file(config_path) -> pathlib.Path:
    """The file the engine reads for config_path (None: the current directory)."""
    path = pathlib.Path(config_path or ".")
    if path.name == FILE_NAME and path.is_file():
        return path
    return path / FILE_NAME
