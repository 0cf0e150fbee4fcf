"""Checking one editor buffer as the file it will be saved as.

Runs in a worker process only: checking changes the working directory and
file descriptor 2 while the engine runs.
"""

import contextlib
import os
import pathlib
import tempfile
import tomllib

from qv_linter._internal import check_files
from qv_linter import configfile
from qv_linter.configfile import FILE_NAME, SECTIONS


def check_text(path: pathlib.Path, text: str, rules) -> tuple[list, str]:
    """The findings on the text as path within its project, and the engine's warnings.

    Findings are (line, col, code, message) tuples; warnings are the lines
    the engine wrote to standard error.
    """
    directory, config_file = _find_project(path)
    relative = path.relative_to(directory).as_posix()
    with tempfile.TemporaryDirectory(prefix="qv-lint-server-") as scratch:
        copy = pathlib.Path(scratch, relative)
        copy.parent.mkdir(parents=True, exist_ok=True)
        # surrogatepass: a buffer that holds a lone surrogate reaches the
        # engine as the invalid UTF-8 it is, and the engine says so.
        copy.write_bytes(text.encode("utf-8", "surrogatepass"))
        # Without a project file of its own the scratch directory, which
        # holds none, gives the engine's defaults.
        config = str(config_file) if config_file else scratch
        with _working_directory(scratch), _captured_stderr() as warnings:
            findings = check_files([relative], rules, config)
    return [(f.line, f.col, f.code, f.message) for f in findings], \
        _config_warning(config_file) + warnings.text


def _config_warning(config_file) -> str:
    problem = config_file and configfile.problem_with(config_file)
    return f"Warning: {config_file} {problem}; the default configuration applies\n" if problem else ""


def _find_project(path: pathlib.Path):
    """The project's directory and its pyproject.toml, or the file's directory and None."""
    for directory in path.parents:
        candidate = directory / FILE_NAME
        if candidate.is_file() and _names_qv_lint(candidate):
            return directory, candidate
    return path.parent, None


def _names_qv_lint(config_file: pathlib.Path) -> bool:
    try:
        tool = tomllib.loads(config_file.read_text(encoding="utf-8-sig")).get("tool", {})
    except (OSError, UnicodeDecodeError, tomllib.TOMLDecodeError):
        return True  # the engine warns about it; the project is still this one
    return isinstance(tool, dict) and any(name in tool for name in SECTIONS)


@contextlib.contextmanager
def _working_directory(directory):
    previous = os.getcwd()
    os.chdir(directory)
    try:
        yield
    finally:
        os.chdir(previous)


class _Captured:
    text = ""


@contextlib.contextmanager
def _captured_stderr():
    """What is written to file descriptor 2 meanwhile, in .text of the result."""
    captured = _Captured()
    with tempfile.TemporaryFile() as sink:
        saved = os.dup(2)
        os.dup2(sink.fileno(), 2)
        try:
            yield captured
        finally:
            os.dup2(saved, 2)
            os.close(saved)
            sink.seek(0)
            captured.text = sink.read().decode("utf-8", "replace")
