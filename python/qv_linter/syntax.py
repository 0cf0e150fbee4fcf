"""Syntax errors as findings of the code E999.

The engine's parse already knows which files' trees hold an error, and a
native rule reports those files at almost no cost. The tree's parser
recovers from errors in its own way, though, and accepts some code that
Python rejects: each file so reported is parsed again by Python's own
parser, which words the finding and gives its position, and a file that
Python accepts loses the finding.
"""

import ast
import pathlib
import re

from qv_linter import Violation, _native

CODE = "E999"


def syntax_error_rule():
    """The engine's rule for files whose tree has an error."""
    return _native.TreeErrorRule(CODE)


def confirmed(findings, texts=None) -> list:
    """The findings, each E999 replaced by Python's own, or dropped when
    Python parses the file; one E999 per file at most. `texts` holds the
    text of a path that is not read from the disk (standard input)."""
    texts = texts or {}
    kept = []
    confirmed_files = set()
    for finding in findings:
        if finding.code != CODE:
            kept.append(finding)
        elif finding.file_path not in confirmed_files:
            confirmed_files.add(finding.file_path)
            error = python_syntax_error(finding.file_path, texts.get(finding.file_path))
            if error is not None:
                kept.append(error)
    return kept


def python_syntax_error(path: str, text=None):
    """The finding for the first syntax error Python reports in the file (or
    in `text`, checked as that file), or None."""
    try:
        source = pathlib.Path(path).read_bytes() if text is None else _as_bytes(text)
    except OSError:
        return None  # the engine has said why it could not read it
    try:
        compile(source, path, "exec", flags=ast.PyCF_ONLY_AST, dont_inherit=True)
    except SyntaxError as error:
        line, column = engine_position(source, error.lineno or 1, max(error.offset or 1, 1))
        return Violation(path, line, column, CODE, f"syntax error: {error.msg}")
    except (RecursionError, MemoryError):
        return None  # too deep for Python to tell either way
    return None


_BOM = b"\xef\xbb\xbf"
_PYTHON_LINE_END = re.compile(rb"\r\n?|\n")


def engine_position(source: bytes, line: int, offset: int) -> tuple[int, int]:
    """Python's (line, 1-based character offset) of a position in the source
    as the engine counts it: lines end at line feeds only, and columns are
    1-based byte offsets into the line as read, a byte order mark included.

    Python ends a line at a carriage return too, and counts from after a
    byte order mark.
    """
    starts = [len(_BOM) if source.startswith(_BOM) else 0]
    starts += [match.end() for match in _PYTHON_LINE_END.finditer(source, starts[0])]
    if not 1 <= line <= len(starts):
        return line, offset  # past the end: there is nothing to count by
    start = starts[line - 1]
    end = _PYTHON_LINE_END.search(source, start)
    text = source[start:end.start() if end else len(source)].decode("utf-8", "replace")
    position = start + len(text[:offset - 1].encode("utf-8"))
    line_start = source.rfind(b"\n", 0, position) + 1
    return source.count(b"\n", 0, position) + 1, position - line_start + 1


def _as_bytes(text) -> bytes:
    return text if isinstance(text, bytes) else text.encode("utf-8", "surrogatepass")
