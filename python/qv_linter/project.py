"""Projects: which configuration applies to a path, and checking paths as a project's.

A project is the directory of a pyproject.toml that configures qv-lint. The
engine matches per-file-ignores against the path text it is given and anchors
exclusions below each directory it walks, so a project's patterns mean the
same files wherever qv-lint starts only when the engine runs from the
project's directory with project-relative paths. check_in_project does that.
"""

import contextlib
import dataclasses
import json
import os
import pathlib
import shutil
import tempfile
import tomllib

from qv_linter import _native, configfile, inheritance
from qv_linter.runner import Outcome, run_engine

# What the effective configuration keeps of a section: the keys the engine reads.
_LIST_KEYS = ("select", "ignore", "exclude")
_TABLE_KEY = "per-file-ignores"


@dataclasses.dataclass(frozen=True)
class Project:
    directory: pathlib.Path  # absolute
    config_file: pathlib.Path | None  # None: the default configuration

    def relative(self, path) -> str:
        """The path as seen from the project's directory ("." for the directory itself)."""
        return os.path.relpath(absolute(path), self.directory)


def absolute(path) -> str:
    """The path made absolute and cleaned of "." and ".." without consulting the disk."""
    return os.path.normpath(os.path.join(os.getcwd(), path))


def find_project(path, config=None) -> Project:
    """The project that `path` belongs to; `config` (as --config gives it) names it outright.

    Without `config`, it is the directory of the nearest pyproject.toml above
    the path (the path's own directory included) that configures qv-lint or
    cannot be read as TOML; without one, the current directory with the
    default configuration.
    """
    if config is not None:
        config_file = pathlib.Path(absolute(configfile.config_file(config)))
        return Project(config_file.parent, config_file)
    start = pathlib.Path(absolute(path))
    if not start.is_dir():
        start = start.parent
    for directory in (start, *start.parents):
        candidate = directory / configfile.FILE_NAME
        if candidate.is_file() and configures_qv_lint(candidate):
            return Project(directory, candidate)
    return Project(pathlib.Path(os.getcwd()), None)


def _read_toml(path):
    """The document, or None if the file cannot be read as TOML."""
    try:
        return configfile.parse_toml(pathlib.Path(path).read_bytes().decode("utf-8").removeprefix("\ufeff"))
    except (OSError, UnicodeDecodeError, tomllib.TOMLDecodeError, RecursionError):
        return None  # RecursionError: nested too deeply for the reader


def configures_qv_lint(path) -> bool:
    """Whether the pyproject.toml at path makes its directory a project."""
    document = _read_toml(path)
    if document is None:
        # It may well have been meant to: it claims the project, and the
        # command warns that the defaults apply.
        return True
    tool = document.get("tool")
    return isinstance(tool, dict) and any(name in tool for name in configfile.SECTIONS)


@dataclasses.dataclass(frozen=True)
class Selection:
    """The command line's rule selection: lists of rule-code patterns.

    `select` and `ignore` replace the configuration's lists when given; the
    extend forms add to them. An empty `select` runs every rule, so extending
    it changes nothing.
    """

    select: tuple | None = None
    ignore: tuple | None = None
    extend_select: tuple = ()
    extend_ignore: tuple = ()

    def apply(self, section: dict) -> dict:
        select = list(section.get("select", []) if self.select is None else self.select)
        ignore = list(section.get("ignore", []) if self.ignore is None else self.ignore)
        if select:
            select += self.extend_select
        return {**section, "select": select, "ignore": ignore + list(self.extend_ignore)}


def rule_runs(section: dict, code: str) -> bool:
    """Whether the section selects the code and does not ignore it for every file."""
    select = section.get("select", [])
    return ((not select or any(code_pattern_matches(p, code) for p in select))
            and not any(code_pattern_matches(p, code) for p in section.get("ignore", [])))


def code_pattern_matches(pattern: str, code: str) -> bool:
    """As the engine matches: "*" any code, "P*" codes starting with P, else equality."""
    if pattern == "*":
        return True
    if len(pattern) > 1 and pattern.endswith("*"):
        return code.startswith(pattern[:-1])
    return code == pattern


def effective_section(project: Project, selection: Selection | None = None) -> dict:
    """The configuration section the engine is to use for the project."""
    section = _section(project.config_file) if project.config_file else {}
    return (selection or Selection()).apply(section)


def configured_section(project: Project) -> dict:
    """The keys of the project's section that the engine reads, as written
    and as inherited (see inheritance.py)."""
    return _section(project.config_file) if project.config_file else {}


def whole_section(project: Project) -> dict:
    """The project's section with all it inherits, the command's keys too;
    {} for a file the engine discards or a chain that cannot be followed
    (the command stops on those before it asks)."""
    if project.config_file is None or configfile.problem_with(project.config_file) is not None:
        return {}
    try:
        return inheritance.resolve(project.config_file).section
    except (inheritance.InheritanceError, OSError, ValueError):
        return {}


def _own_section(path: pathlib.Path) -> dict:
    # A file the engine discards gives the defaults, as it would.
    document = _read_toml(path) if configfile.problem_with(path) is None else None
    if document is None:  # also when it changed since it was looked at
        return {}
    tool = document.get("tool", {})
    for name in configfile.SECTIONS:
        if name in tool:
            return tool[name]
    return {}


def _section(path: pathlib.Path) -> dict:
    section = _own_section(path)
    if inheritance.uses_inheritance(section):
        section = whole_section(Project(path.parent, path)) or section
    return {key: value for key, value in section.items()
            if key in _LIST_KEYS or key == _TABLE_KEY}


def inherits(project: Project) -> bool:
    """Whether the engine's keys of the project's section depend on other files."""
    return project.config_file is not None \
        and inheritance.uses_inheritance(_own_section(project.config_file))


def as_toml(section: dict) -> str:
    """The section as the [tool.qv-lint] table of a pyproject.toml."""
    lines = ["[tool.qv-lint]"]
    lines += [f"{key} = {_toml_list(section[key])}" for key in _LIST_KEYS if key in section]
    lines.append(f"[tool.qv-lint.{_TABLE_KEY}]")
    lines += [f"{_toml_string(pattern)} = {_toml_list(codes)}"
              for pattern, codes in section.get(_TABLE_KEY, {}).items()]
    return "\n".join(lines) + "\n"


def _toml_list(items) -> str:
    return "[" + ", ".join(map(_toml_string, items)) + "]"


def _toml_string(text: str) -> str:
    # JSON's escapes are all valid in a TOML basic string; TOML also wants DEL escaped.
    return json.dumps(text, ensure_ascii=False).replace("\x7f", "\\u007f")


def python_files(project: Project, relative_path: str, config_path: str) -> list:
    """The project-relative paths of the files a check of the path reads.

    Runs in the project's directory. A subdirectory is found from the
    project's directory, so that exclusions mean what they mean there, and
    only the files below it are kept.
    """
    found, _ = _discover(project, relative_path, config_path)
    # check_files takes text only; discovered() reports the other names.
    return [path for path in found if isinstance(path, str)]


def _outside(relative_path: str) -> bool:
    return relative_path == ".." or relative_path.startswith(("../", "/"))


def files_to_check(project: Project, relative_paths) -> list:
    """The project-relative paths of the files a check of the paths would read, in order."""
    return discovered(project, relative_paths)[0]


def discovered(project: Project, relative_paths):
    """(the files a check of the paths reads, in order; (path, reason) for
    each the search passed over: an unreadable directory, a name that is
    not UTF-8, a path too long), all project-relative."""
    files, skipped = [], []
    with effective_config(project) as config_path, _working_directory(project.directory):
        for path in relative_paths:
            found, passed_over = _discover(project, path, config_path)
            skipped += passed_over
            for file in found:
                if isinstance(file, str):
                    files.append(file)
                else:  # check_files takes text only
                    skipped.append((os.fsdecode(file), "name is not UTF-8"))
    return files, skipped


def _discover(project: Project, relative_path: str, config_path: str):
    """What _native.discover_files finds for the path, as found from the
    project's directory (see python_files)."""
    if relative_path == "." or project.config_file is None or _outside(relative_path) \
            or not os.path.isdir(relative_path):
        found, skipped = _native.discover_files(relative_path, config_path)
        return found, [(os.fsdecode(path), reason) for path, reason in skipped]
    prefix = relative_path + "/"
    found, skipped = _native.discover_files(".", config_path)
    return ([path for path in found if os.fsdecode(path).startswith(prefix)],
            [(os.fsdecode(path), reason) for path, reason in skipped
             if os.fsdecode(path).startswith(prefix)])


def check_in_project(project: Project, *, files=(), texts=None, rules, selection=None,
                     statuses=None, engine=run_engine) -> Outcome:
    """Check files and in-memory texts as paths of the project.

    `files` are paths relative to the project's directory, files or
    directories; `texts` maps such a path to its text (str or bytes), which
    is checked as if the file held it. `statuses` maps some of the files to
    their os.stat_result, read just before: those are files, not
    directories to search. The findings and warnings name the
    paths as given: files found in a directory by its path followed by
    theirs, texts by their keys. Files come first, then texts.

    The engine runs with the working directory set to the project's (or to
    a private directory holding the texts), which affects the whole process:
    call this only where nothing else runs. `engine` checks the files found
    there: run_engine, or a callable that takes and returns the same.
    """
    with effective_config(project, selection) as config_path:
        outcomes = []
        if files or not texts:
            outcomes.append(_check_files(project, files, rules, config_path, engine,
                                         statuses or {}))
        if texts:
            with _scratch_directory() as root:
                outcomes.append(_check_texts(texts, root, rules, config_path))
    return Outcome([finding for outcome in outcomes for finding in outcome.findings],
                   [line for outcome in outcomes for line in outcome.warnings],
                   [path for outcome in outcomes for path in outcome.paths])


def check_texts_here(texts, rules, config_path) -> Outcome:
    """Check in-memory texts, named by project-relative paths, with the
    effective configuration at config_path: what check_in_project does for
    `texts`, for a caller that has the configuration's path already."""
    with _scratch_directory() as root:
        return _check_texts(texts, root, rules, config_path)


@contextlib.contextmanager
def _scratch_directory():
    """A private directory, removed with all it holds however the block ends."""
    directory = pathlib.Path(tempfile.mkdtemp(prefix="qv-lint-"))
    try:
        yield directory
    finally:
        shutil.rmtree(directory, ignore_errors=True)


@contextlib.contextmanager
def effective_config(project, selection=None):
    """The path of a pyproject.toml holding the project's effective configuration."""
    if (selection is None or selection == Selection()) and not inherits(project):
        # The project's own file says it all (the engine runs from its
        # directory), and nothing need be written: a read-only file system
        # will do. Without one, a path that holds no file gives the defaults.
        yield str(project.config_file) if project.config_file else os.devnull
        return
    with _scratch_directory() as directory:
        path = directory / configfile.FILE_NAME
        path.write_text(as_toml(effective_section(project, selection)), encoding="utf-8")
        yield str(path)


def _check_files(project, paths, rules, config_path, engine, statuses) -> Outcome:
    with _working_directory(project.directory):
        # Only directories need finding; the engine takes any other path as
        # it would have been found: a Python file for itself, else nothing.
        found = [file for path in paths
                 for file in (python_files(project, path, config_path)
                              if path not in statuses and os.path.isdir(path) else [path])]
        return engine(found, rules, config_path)


def _check_texts(texts, root: pathlib.Path, rules, config_path) -> Outcome:
    """Write each text at its name below root and check it from there."""
    names = {}  # the path the engine sees: the name the caller gave
    for name, text in texts.items():
        seen = _place_for(name, root, taken=names)
        target = root / seen
        _ensure_inside(target, root)
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(text if isinstance(text, bytes) else text.encode("utf-8"))
        names[seen] = name
    with _working_directory(root):
        outcome = run_engine(list(names), rules, config_path)
    return relabel(outcome, lambda path: names.get(path, path))


def _place_for(name: str, root: pathlib.Path, taken) -> str:
    """The relative path below root at which to write the text named `name`.

    A name inside the project keeps its path, so that per-file-ignores and the
    test-file check see it. One that leads out of the project (an absolute
    form, "..") has no path there: it keeps only its file name.
    """
    cleaned = os.path.normpath(name)
    if not (os.path.isabs(cleaned) or _outside(cleaned) or cleaned == "."):
        return cleaned
    base = os.path.basename(cleaned)
    if base in ("", ".", ".."):
        base = "stdin.py"
    place, number = base, 0
    while place in taken:
        number += 1
        place = f"_{number}/{base}"
    return place


def _ensure_inside(target: pathlib.Path, root: pathlib.Path):
    # The place is made of plain names below a directory of our own, so this
    # holds; checked anyway, since a write elsewhere would hit the user's files.
    real_root = os.path.realpath(root)
    if os.path.commonpath([real_root, os.path.realpath(target)]) != real_root:
        raise ValueError(f"refusing to write outside {root}: {target}")


@contextlib.contextmanager
def _working_directory(directory):
    previous = os.getcwd()
    os.chdir(directory)
    try:
        yield
    finally:
        os.chdir(previous)


# The warnings of the engine that name a file, up to the file's path text.
_WARNING_PREFIXES = ("Warning: could not read ",)
_PLUGIN_WARNING_VERBS = (" failed on ", " returned invalid result for ")


def relabel(outcome: Outcome, rename) -> Outcome:
    """The outcome with every path renamed by the function `rename`.

    Findings carry whatever path a rule gave; warnings are rewritten only
    where they name one of the paths the engine was given.
    """
    findings = [_renamed(finding, rename) for finding in outcome.findings]
    names = {path: rename(path) for path in outcome.paths}
    warnings = [_renamed_warning(line, names) for line in outcome.warnings]
    return Outcome(findings, warnings, [names[path] for path in outcome.paths])


def _renamed(finding, rename):
    path = rename(finding.file_path)
    if path == finding.file_path:
        return finding
    return type(finding)(path, finding.line, finding.col, finding.code, finding.message)


def _renamed_warning(line: str, names: dict) -> str:
    head = _warning_head(line)
    if head is None:
        return line
    rest = line[len(head):]
    # The path text ends at one of the ": " that follow it.
    start = 0
    while (end := rest.find(": ", start)) != -1:
        if (path := rest[:end]) in names:
            return head + names[path] + rest[end:]
        start = end + 1
    return line


def _warning_head(line: str):
    for prefix in _WARNING_PREFIXES:
        if line.startswith(prefix):
            return prefix
    if line.startswith("Warning: plugin rule "):
        for verb in _PLUGIN_WARNING_VERBS:
            if (at := line.find(verb)) != -1:
                return line[:at + len(verb)]
    return None
