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
        line = error.lineno or 1
        column = _byte_column(source, line, error.offset or 1)
        return Violation(path, line, column, CODE, f"syntax error: {error.msg}")
    except (RecursionError, MemoryError):
        return None  # too deep for Python to tell either way
    return None


def _byte_column(source: bytes, line: int, offset: int) -> int:
    """Python counts a column in characters; findings count bytes, from 1."""
    lines = source.splitlines()
    if not 1 <= line <= len(lines):
        return offset
    text = lines[line - 1].decode("utf-8", "replace")
    if line == 1:
        text = text.removeprefix("\ufeff")
    return len(text[: offset - 1].encode("utf-8")) + 1


def _as_bytes(text) -> bytes:
    return text if isinstance(text, bytes) else text.encode("utf-8", "surrogatepass")
