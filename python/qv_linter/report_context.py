"""What a report needs to know about its run beyond the findings."""

import dataclasses
import os
import pathlib


@dataclasses.dataclass(frozen=True)
class RuleInfo:
    code: str
    description: str | None = None


class ReportContext:
    """The run as the output formats see it.

    Findings carry paths as the user sees them (display paths); formats that
    show the offending line read it through line_text, and formats that
    address files from the project's root use project_path.
    """

    def __init__(self, *, version: str, rules=(), project_directory=None, texts=None,
                 color: bool = False):
        self.version = version
        self.rules = tuple(rules)
        self.project_directory = pathlib.Path(project_directory or os.getcwd()).absolute()
        self.color = color
        # In-memory texts (standard input) by display path; other files are read.
        self._texts = dict(texts or {})
        # The lines of the file asked for last: findings come file by file,
        # and a report of a large tree should not hold every file at once.
        self._cached = (None, None)
        self._project_paths = {}

    def line_text(self, display_path: str, line: int) -> str | None:
        """The text of the 1-based line without its line end, or None if not known."""
        lines = self._lines_of(display_path)
        if lines is None or not 1 <= line <= len(lines):
            return None
        return lines[line - 1]

    def project_path(self, display_path: str) -> str:
        """The path relative to the project's directory, with forward slashes."""
        if display_path not in self._project_paths:
            relative = os.path.relpath(os.path.abspath(display_path), self.project_directory)
            self._project_paths[display_path] = relative.replace(os.sep, "/")
        return self._project_paths[display_path]

    def _lines_of(self, display_path):
        cached_path, lines = self._cached
        if cached_path != display_path:
            lines = _split_lines(self._text_of(display_path))
            self._cached = (display_path, lines)
        return lines

    def _text_of(self, display_path):
        if display_path in self._texts:
            return self._texts[display_path]
        try:
            return pathlib.Path(display_path).read_bytes().decode("utf-8")
        except (OSError, UnicodeDecodeError):
            return None


def _split_lines(text):
    # Lines end at "\n" only, as they do for the engine's line numbers;
    # str.splitlines would also split at form feeds and other separators.
    if text is None:
        return None
    return [line.removesuffix("\r") for line in text.split("\n")]
