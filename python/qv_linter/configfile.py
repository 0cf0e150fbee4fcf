"""Which pyproject.toml a run reads, and what keeps it from applying as written.

What the engine makes of the file is for the engine to say (see
_native.config_report): the command never reads it a second way. Where the
engine falls back to its defaults or skips what it does not understand, the
command stops instead, since a setting that silently does nothing (every
team rule off, CI green) is worse than a run that does not start.
"""

import pathlib

from qv_linter import _native

FILE_NAME = "pyproject.toml"
SECTIONS = ("qv-lint", "qv-linter")

# Keys of the section that the command reads itself, which the engine skips.
COMMAND_KEYS = ("rules",)

# The keys whose values are glob patterns, as the engine reads them.
EXCLUDE_KEY = "exclude"
PER_FILE_IGNORES_KEY = "per-file-ignores"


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


def mistakes(path: pathlib.Path, shown: str, exclude=()) -> list[str]:
    """What of the file the engine would drop or skip, one line each that
    names the file (as `shown`), the key and what is wrong with it.

    `exclude` is the section's `exclude` list as read, which tells an
    invalid pattern of it from one of `per-file-ignores`.
    """
    report = _native.config_report(str(path))
    if report["fallback_reason"]:
        return [f"{shown} {report['fallback_reason']}"]
    lines = []
    for entry in report["unknown_keys"]:
        section, _, key = entry.partition("] ")
        if key not in COMMAND_KEYS:
            lines.append(f"{shown}: unknown key `{key}` in {section}]")
    for pattern in report["invalid_patterns"]:
        key = EXCLUDE_KEY if pattern in exclude else PER_FILE_IGNORES_KEY
        lines.append(f"{shown}: `{key}`: \"{pattern}\" is not a valid glob pattern")
    return lines
