"""The faulty query rule tables of a pyproject.toml, and where each lies in it.

The workers leave a faulty rule out and run the others; the server tells
the user of each fault once and marks it in the file when it is open. The
place is the rule's table, or the spot inside its query that the fault's
text names ("rule X1: query, line 1, column 2: ..."), as well as the text
of the file allows to find it without a second TOML parser: an escape
sequence before the spot in a one-line string shifts it.
"""

import dataclasses
import functools
import pathlib
import re

from qv_linter.configfile import SECTIONS
from qv_linter.query_rules import load_each_query_rule

_QUERY_SPOT = re.compile(r"rule [^:]+: ([a-z-]+), line (\d+), column (\d+): ")
_SECTION = "|".join(re.escape(name) for name in SECTIONS)


@dataclasses.dataclass(frozen=True)
class RuleFault:
    message: str  # one line: the file, the rule, what is wrong
    offset: int  # where it lies in the file's text, in characters


@dataclasses.dataclass(frozen=True)
class Faults:
    text: str  # the file's text, as the offsets count it
    faults: tuple  # RuleFault, in file order


def rule_faults(config_file: pathlib.Path) -> Faults:
    """The file's faulty rule tables, none when it cannot be read."""
    try:
        stat = config_file.stat()
    except OSError:
        return Faults("", ())
    return _faults(config_file, stat.st_mtime_ns, stat.st_size)


@functools.lru_cache(maxsize=8)
def _faults(config_file, mtime_ns, size) -> Faults:
    """Cached by the file's time and size, as the workers cache its rules."""
    try:
        _, errors = load_each_query_rule(config_file)
        text = config_file.read_bytes().decode("utf-8")
    except (OSError, UnicodeDecodeError, ValueError):
        return Faults("", ())  # the engine's own warning about the file says why
    return Faults(text, tuple(RuleFault(str(error), _offset(text, error.code, str(error)))
                              for error in errors))


def _offset(text: str, code, message: str) -> int:
    """The offset of the spot in the query that the message names, else of
    the rule's table, else of the start of the file."""
    table = table_start(text, code) if code else None
    if table is None:
        return 0
    spot = _QUERY_SPOT.search(message)
    if spot:
        key, line, column = spot.group(1), int(spot.group(2)), int(spot.group(3))
        inside = spot_in_value(text, table, key, line, column)
        if inside is not None:
            return inside
    return table


def table_start(text: str, code: str):
    """Where the rule's table begins: its header, or the key that holds it
    in a [tool.qv-lint.rules] table or as a dotted key."""
    quoted = rf"""(?:{re.escape(code)}|"{re.escape(code)}"|'{re.escape(code)}')"""
    header = re.compile(rf"^[ \t]*\[[ \t]*tool[ \t]*\.[ \t]*[\"']?(?:{_SECTION})[\"']?[ \t]*\.[ \t]*"
                        rf"rules[ \t]*\.[ \t]*{quoted}[ \t]*\]", re.MULTILINE)
    found = header.search(text) or re.compile(rf"^[ \t]*(?:rules[ \t]*\.[ \t]*)?{quoted}[ \t]*[.=]",
                                              re.MULTILINE).search(text)
    return found.start() + len(found.group()) - len(found.group().lstrip()) if found else None


def table_body(text: str, table: int) -> str:
    """The text up to the end of the table starting at table: up to the
    next line that opens a table."""
    body_end = re.compile(r"^[ \t]*\[", re.MULTILINE).search(text, table + 1)
    return text[:body_end.start() if body_end else len(text)]


def spot_in_value(text: str, table: int, key: str, line: int, column: int):
    """The offset of the query's line and column (1-based) inside the
    string value of key in the table starting at table, or None."""
    body = table_body(text, table)
    value = re.compile(rf"^[ \t]*[\"']?{re.escape(key)}[\"']?[ \t]*=[ \t]*(\"\"\"|'''|\"|')",
                       re.MULTILINE).search(body, table)
    if value is None:
        return None
    start = value.end()
    if len(value.group(1)) == 3 and text.startswith("\n", start):
        start += 1  # a newline right after the opening quotes is not part of the string
    elif len(value.group(1)) == 3 and text.startswith("\r\n", start):
        start += 2
    for _ in range(line - 1):
        newline = text.find("\n", start)
        if newline < 0:
            return None
        start = newline + 1
    return start + column - 1
