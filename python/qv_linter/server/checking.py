"""Checking one editor buffer as the file it will be saved as.

Runs in a worker process only: checking changes the working directory while
the engine runs.
"""

import pathlib

from qv_linter import configfile
from qv_linter.project import check_in_project, find_project


def check_text(path: pathlib.Path, text: str, rules) -> tuple[list, list]:
    """The findings on the text as path within its project, and the warning lines.

    Findings are (line, col, code, message) tuples.
    """
    project = find_project(path)
    # surrogatepass: a buffer that holds a lone surrogate reaches the engine
    # as the invalid UTF-8 it is, and the engine says so.
    data = text.encode("utf-8", "surrogatepass")
    outcome = check_in_project(project, texts={project.relative(path): data}, rules=rules)
    findings = [(f.line, f.col, f.code, f.message) for f in outcome.findings]
    return findings, _config_warnings(project.config_file) + outcome.warnings


def _config_warnings(config_file) -> list:
    problem = config_file and configfile.problem_with(config_file)
    return [f"Warning: {config_file} {problem}; the default configuration applies"] if problem else []
