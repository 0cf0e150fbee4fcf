"""Checking one editor buffer as the file it will be saved as.

Runs in a worker process only: checking changes the working directory while
the engine runs.
"""

import dataclasses
import functools
import os
import pathlib
import sys

from qv_linter import configfile, inheritance, syntax
from qv_linter.plugins import PluginError, load_plugin_rules
from qv_linter.project import check_in_project, find_project, whole_section
from qv_linter.query_rules import load_each_query_rule


@dataclasses.dataclass(frozen=True)
class Buffer:
    """An editor buffer as the engine checks it: a text of its project."""

    project: object
    name: str  # its path relative to the project's directory
    data: bytes
    rules: list  # the plugin and query rules that check it


def check_text(path: pathlib.Path, text: str, rules) -> tuple[list, list, str | None]:
    """The findings on the text as path within its project, the warning
    lines, and the project's configuration file (None without one).

    Findings are (line, col, code, message) tuples; syntax errors are
    those Python's parser confirms, in its words, as the command has them.
    """
    buffer, findings, warnings = check_buffer(path, text, rules)
    return [(f.line, f.col, f.code, f.message) for f in findings], warnings, config_of(buffer)


def check_buffer(path: pathlib.Path, text: str, rules) -> tuple[Buffer, list, list]:
    """The buffer of the text as path, its findings (as the engine gives
    them) and the warning lines."""
    buffer, warnings = buffer_of(path, text, rules)
    findings, check_warnings = findings_of(buffer, buffer.data)
    return buffer, findings, warnings + check_warnings


def buffer_of(path: pathlib.Path, text: str, rules) -> tuple[Buffer, list]:
    """The buffer of the text as path, with the rules of its project, and
    the warning lines about its configuration and plugins."""
    project = find_project(path)
    configured, plugin_warnings = _configured_plugins(project)
    given = {(type(rule), str(rule.code)) for rule in rules}
    rules = rules + [rule for rule in configured if (type(rule), str(rule.code)) not in given]
    # surrogatepass: a buffer that holds a lone surrogate reaches the engine
    # as the invalid UTF-8 it is, and the engine says so.
    buffer = Buffer(project, project.relative(path), text.encode("utf-8", "surrogatepass"),
                    rules + _query_rules(project.config_file))
    return buffer, _config_warnings(project.config_file) + plugin_warnings


def findings_of(buffer: Buffer, data: bytes) -> tuple[list, list]:
    """The findings of data checked in the buffer's place, and the warning lines."""
    outcome = check_in_project(buffer.project, texts={buffer.name: data}, rules=buffer.rules)
    return syntax.confirmed(outcome.findings, {buffer.name: data}), outcome.warnings


def config_of(buffer: Buffer) -> str | None:
    config_file = buffer.project.config_file
    return str(config_file) if config_file else None


def _configured_plugins(project) -> tuple[list, list]:
    """The plugin rules that the project's `plugins` names, and the warning
    lines about them; its `plugin-paths` go on the import path."""
    if project.config_file is None:
        return [], []
    try:
        stat = project.config_file.stat()
    except OSError:
        return [], []
    return _loaded_plugins(project, stat.st_mtime_ns, stat.st_size)


@functools.lru_cache(maxsize=8)
def _loaded_plugins(project, mtime_ns, size) -> tuple[list, list]:
    section = whole_section(project)
    references = section.get(inheritance.PLUGINS_KEY, [])
    for directory in reversed(section.get(inheritance.PLUGIN_PATHS_KEY, [])):
        path = os.path.join(project.directory, directory)
        if path not in sys.path:
            sys.path.insert(0, path)
    if not references:
        return [], []
    try:
        return load_plugin_rules(references, entry_points=False), []
    except PluginError as error:
        return [], [f"Warning: {error}; the configuration's plugin rules do not run"]


def _query_rules(config_file) -> list:
    """The project's query rules that can be built.

    A faulty rule table, which stops the command, only leaves that rule
    out here: the other rules still help while the user edits the file,
    and the server tells of the fault.
    """
    if config_file is None:
        return []
    try:
        stat = config_file.stat()
    except OSError:
        return []
    return _compiled_rules(config_file, stat.st_mtime_ns, stat.st_size)


@functools.lru_cache(maxsize=8)
def _compiled_rules(config_file, mtime_ns, size) -> list:
    """Cached by the file's time and size, so that a check does not compile
    the queries again until the file changes."""
    try:
        declared, _ = load_each_query_rule(config_file)
    except (OSError, UnicodeDecodeError, ValueError):
        return []  # the engine's own warning about the file says why
    return [each.rule for each in declared]


def _config_warnings(config_file) -> list:
    problem = config_file and configfile.problem_with(config_file)
    return [f"Warning: {config_file} {problem}; the default configuration applies"] if problem else []
