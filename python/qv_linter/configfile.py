"""Which pyproject.toml a run reads, and what may be wrong with it.

The engine quietly falls back to its default configuration when the file is
broken. The command looks at the file first so that it can say so: a typo
should not silently drop a project's ignores and exclusions.
"""

import pathlib
import tomllib

FILE_NAME = "pyproject.toml"
SECTIONS = ("qv-lint", "qv-linter")
LIST_KEYS = ("select", "ignore", "exclude")


def config_file(config_path) -> pathlib.Path:
    """The file the engine reads for config_path (None: the current directory)."""
    path = pathlib.Path(config_path or ".")
    if path.name == FILE_NAME and path.is_file():
        return path
    return path / FILE_NAME


def problem_with(path: pathlib.Path):
    """Why the engine would ignore this file, or None if it is usable or absent."""
    try:
        data = path.read_bytes()
    except FileNotFoundError:
        return None
    except OSError as error:
        return f"cannot be read ({error.strerror})"
    try:
        text = data.decode("utf-8").removeprefix("\ufeff")
    except UnicodeDecodeError:
        return "is not UTF-8 text"
    try:
        document = tomllib.loads(text)
    except tomllib.TOMLDecodeError as error:
        return f"is not valid TOML ({error})"
    return _section_problem(document.get("tool", {}))


def _section_problem(tool):
    if not isinstance(tool, dict):
        return "has a [tool] that is not a table"
    # Both sections are checked, as the engine does: a fault in either one
    # makes it discard the file.
    for name in SECTIONS:
        section = tool.get(name, {})
        where = f"[tool.{name}]"
        if not isinstance(section, dict):
            return f"has a {where} that is not a table"
        for key in LIST_KEYS:
            if key in section and not _is_list_of_strings(section[key]):
                return f"has a `{key}` in {where} that is not a list of strings"
        ignores = section.get("per-file-ignores", {})
        if not isinstance(ignores, dict) or not all(map(_is_list_of_strings, ignores.values())):
            return f"has a `per-file-ignores` in {where} that is not a table of lists of strings"
    return None


def _is_list_of_strings(value) -> bool:
    return isinstance(value, list) and all(isinstance(item, str) for item in value)
