"""Which pyproject.toml a run reads, and what keeps it from applying as written.

What the engine makes of the file is for the engine to say (see
_native.config_report): the command never reads it a second way. Where the
engine falls back to its defaults or skips what it does not understand, the
command stops instead, since a setting that silently does nothing (every
team rule off, CI green) is worse than a run that does not start.
"""

import copy
import pathlib
import re
import threading
import tomllib

from qv_linter import _native

FILE_NAME = "pyproject.toml"
SECTIONS = ("qv-lint", "qv-linter")

# Keys of the section that the command reads itself, which the engine skips.
COMMAND_KEYS = ("rules", "extend", "extend-select", "extend-ignore", "extend-per-file-ignores",
                "packs", "plugins", "plugin-paths", "suppressions-strict")

# The keys whose values are glob patterns, as the engine reads them.
EXCLUDE_KEY = "exclude"
PER_FILE_IGNORES_KEY = "per-file-ignores"


# Documents parsed before, by their text: one run reads its pyproject.toml
# for discovery, its settings, its rules and its mistakes, and with hundreds
# of rules a parse costs many times the copy each reader gets.
_PARSED_KEPT = 8
_parsed = {}
_parsed_lock = threading.Lock()


def parse_toml(text: str) -> dict:
    """tomllib.loads(text): a copy of the document, parsed once per text."""
    with _parsed_lock:
        document = _parsed.get(text)
    if document is None:
        document = tomllib.loads(text)
        with _parsed_lock:
            if len(_parsed) >= _PARSED_KEPT:
                _parsed.pop(next(iter(_parsed)))
            _parsed[text] = document
    return copy.deepcopy(document)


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
        return [f"{shown} {_with_key(report['fallback_reason'], path)}"]
    lines = []
    for entry in report["unknown_keys"]:
        section, _, key = entry.partition("] ")
        if key not in COMMAND_KEYS:
            lines.append(f"{shown}: unknown key `{key}` in {section}]")
    # The engine names the invalid patterns of `exclude` first, in order.
    of_exclude = list(exclude)
    for pattern in report["invalid_patterns"]:
        key = PER_FILE_IGNORES_KEY
        if pattern in of_exclude:
            of_exclude.remove(pattern)
            key = EXCLUDE_KEY
        lines.append(f"{shown}: `{key}`: \"{pattern}\" is not a valid glob pattern")
    return lines


# The position at the end of the engine's reason for a TOML syntax error.
_SYNTAX_ERROR_AT = re.compile(r" \(line (\d+), column (\d+)\)$")
# A line that assigns a key (bare, quoted or dotted), and a table header.
_NAME = r"""(?:[A-Za-z0-9_-]+|"[^"\n]*"|'[^'\n]*')"""
_KEY_LINE = re.compile(rf"\s*({_NAME}(?:\s*\.\s*{_NAME})*)\s*=")
_TABLE_LINE = re.compile(r"\s*(\[\[?[^\]\n]*\]\]?)\s*(?:#.*)?$")


def _with_key(reason: str, path) -> str:
    """The engine's reason, naming the key whose value holds a syntax error
    where the lines show it (an invalid escape in a query, say)."""
    position = _SYNTAX_ERROR_AT.search(reason)
    if position is None:
        return reason
    try:
        lines = pathlib.Path(path).read_bytes().decode("utf-8", "replace").split("\n")
    except OSError:
        return reason
    where = _key_above(lines[:int(position[1])])
    if where is None:
        return reason
    return f"{reason[:position.start()]} (line {position[1]}, column {position[2]}, in {where})"


def _key_above(lines):
    """`key` of [table] for the last key assigned in the lines, the last
    of them first; None if the last of them is a table header or none
    assigns a key."""
    for index in range(len(lines) - 1, -1, -1):
        if _TABLE_LINE.match(lines[index]):
            return None
        if key := _KEY_LINE.match(lines[index]):
            table = next((header[1] for line in reversed(lines[:index])
                          if (header := _TABLE_LINE.match(line))), None)
            return f"`{key[1]}`" + (f" of {table}" if table else "")
    return None
