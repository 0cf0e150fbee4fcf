"""Rules tested against their own examples.

A rule may carry `valid` snippets, on which it must find nothing, and
`invalid` ones, on which it must find something. An invalid snippet may say
exactly what it expects: a line that ends with `# expect: CODE` expects a
finding of CODE on that line, and a comment line `#   ^^^ CODE` below a line
expects one at the column of its first caret. With such markers the
findings must be exactly those expected; without, any finding will do.

Examples are checked by the engine itself, so noqa comments apply as in a
run, while the configuration's selection and per-file-ignores do not.
"""

import collections
import contextlib
import dataclasses
import os
import re
import shutil
import tempfile

from qv_linter import plugins, syntax
from qv_linter._internal import check_files
from qv_linter.runner import EngineWarnings

VALID, INVALID = "valid", "invalid"

_CODE = r"[A-Z][A-Z0-9]*"
_EXPECT = re.compile(rf"#\s*expect:\s*({_CODE}(?:\s*,\s*{_CODE})*)\s*(?=#|$)")
_EXPECT_START = re.compile(r"#\s*expect:")
_CARETS = re.compile(rf"^(\s*#\s*)(\^+)\s*({_CODE})\s*$")
_CARETS_START = re.compile(r"^\s*#\s*\^")


class ExampleError(Exception):
    """A rule's examples cannot be read; the text is one line, without the rule."""


@dataclasses.dataclass(frozen=True)
class Expected:
    line: int
    col: int | None  # None: anywhere on the line
    code: str

    def __str__(self):
        where = str(self.line) if self.col is None else f"{self.line}:{self.col}"
        return f"{where} {self.code}"


@dataclasses.dataclass(frozen=True)
class Example:
    kind: str  # VALID or INVALID
    index: int
    source: str
    # For an invalid example with markers: exactly these findings.
    expected: tuple | None = None

    @property
    def label(self) -> str:
        return f"{self.kind}[{self.index}]"

    @property
    def first_line(self) -> str:
        line = next((line.strip() for line in self.source.splitlines() if line.strip()), "")
        return line if len(line) <= 60 else line[:57] + "..."


@dataclasses.dataclass(frozen=True)
class Failure:
    example: Example
    found: tuple  # Violation objects
    problem: str | None = None  # the rule failed, or the example does not parse

    def describe(self) -> str:
        example = self.example
        head = f"{example.label} {_quoted(example.first_line)}"
        if self.problem:
            return f"{head}: {self.problem}"
        return f"{head}: expected {_expectation(example)}; found {_listed(self.found)}"


@dataclasses.dataclass
class RuleResult:
    code: str
    origin: str  # where the rule comes from, as the report names it
    examples: int
    failures: list

    @property
    def untested(self) -> bool:
        return self.examples == 0


def _quoted(text: str) -> str:
    """The text in double quotes, with what would not show escaped."""
    escaped = text.replace("\\", "\\\\").replace('"', '\\"')
    return '"' + "".join(char if char.isprintable() else repr(char)[1:-1]
                         for char in escaped) + '"'


def _expectation(example: Example) -> str:
    if example.kind == VALID:
        return "nothing"
    if example.expected is None:
        return "a finding"
    return ", ".join(map(str, example.expected))


def _listed(findings) -> str:
    if not findings:
        return "nothing"
    return ", ".join(f"{finding.line}:{finding.col} {finding.code}" for finding in findings)


def read_examples(valid, invalid) -> list:
    """The examples of the two lists, which must be lists of strings."""
    examples = []
    for kind, sources in ((VALID, valid), (INVALID, invalid)):
        if sources is None:
            continue
        if isinstance(sources, str) or not isinstance(sources, (list, tuple)) \
                or not all(isinstance(source, str) for source in sources):
            raise ExampleError(f"`{kind}` must be a list of strings")
        for index, source in enumerate(sources):
            if not _is_utf8(source):
                raise ExampleError(f"{kind}[{index}]: the text cannot be written as UTF-8 "
                                   "(it holds a lone surrogate)")
            expected = expected_findings(source, f"{kind}[{index}]")
            if kind == VALID and expected:
                raise ExampleError(f"{kind}[{index}]: a valid example expects no finding, "
                                   "yet it has a marker")
            examples.append(Example(kind, index, source, expected or None))
    return examples


def _is_utf8(text: str) -> bool:
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def examples_of(rule) -> list:
    """The examples a rule object carries as `valid` and `invalid`."""
    return read_examples(getattr(rule, VALID, None), getattr(rule, INVALID, None))


def expected_findings(source: str, label: str = "example") -> tuple:
    """The findings the markers of a snippet expect, in the order of the markers."""
    expected = []
    target = None  # (line number, text) of the last line that is not a caret line
    for number, line in enumerate(source.split("\n"), start=1):
        if _CARETS_START.match(line):
            expected.append(_caret_marker(line, target, f"{label}, line {number}"))
            continue
        target = (number, line)
        if _EXPECT_START.search(line):
            expected += _expect_markers(line, number, f"{label}, line {number}")
    return tuple(expected)


def _expect_markers(line, number, where):
    markers = list(_EXPECT.finditer(line))
    if len(markers) != len(_EXPECT_START.findall(line)):
        raise ExampleError(f"{where}: `# expect:` must be followed by rule codes, "
                           "such as `# expect: X100`")
    return [Expected(number, None, code.strip())
            for marker in markers for code in marker.group(1).split(",")]


def _caret_marker(line, target, where):
    match = _CARETS.match(line)
    if match is None:
        raise ExampleError(f"{where}: a column marker is carets and a rule code, "
                           "such as `#   ^^^ X100`")
    if target is None:
        raise ExampleError(f"{where}: a column marker has no line above it to mark")
    number, text = target
    column = len(match.group(1))  # in characters, as the carets line up on screen
    if column > len(text):
        raise ExampleError(f"{where}: the marker's carets begin past the end of line {number}")
    return Expected(number, len(text[:column].encode("utf-8")) + 1, match.group(3))


def failure_of(example: Example, found) -> Failure | None:
    """The example's failure given what the rule found in it, or None when it passes."""
    found = tuple(found)
    if example.kind == VALID:
        return Failure(example, found) if found else None
    if example.expected is None:
        return None if found else Failure(example, found)
    unmatched = list(found)
    # Markers with a column first, so that one anywhere on the line does
    # not take the finding that a marker with a column needs.
    for expected in sorted(example.expected, key=lambda item: item.col is None):
        match = next((finding for finding in unmatched if _fits(finding, expected)), None)
        if match is None:
            return Failure(example, found)
        unmatched.remove(match)
    return Failure(example, found) if unmatched else None


def _fits(finding, expected: Expected) -> bool:
    return (finding.line == expected.line and finding.code == expected.code
            and (expected.col is None or finding.col == expected.col))


def run_examples(rule, examples, scratch=None) -> list:
    """The failures of the rule on its examples, in the order of the examples.

    `scratch` is an empty directory for the examples' files, if the caller has one.
    """
    if not examples:
        return []
    found, problems = findings_in(rule, [example.source for example in examples], scratch)
    failures = []
    for example, findings, problem in zip(examples, found, problems):
        problem = problem or _parse_problem(example)
        failure = Failure(example, tuple(findings), problem) if problem \
            else failure_of(example, findings)
        if failure is not None:
            failures.append(failure)
    return failures


def _parse_problem(example: Example) -> str | None:
    error = syntax.python_syntax_error("example", example.source)
    if error is None:
        return None
    return f"the example does not parse: {error.line}:{error.col} {error.message}"


def findings_in(rule, sources, scratch=None):
    """(the rule's findings in each source, and for each the warning of the
    engine about it or None), as one engine run over the sources finds them.

    The sources are written to files of a scratch directory (`scratch`, or a
    new one), named as test files when the rule runs only on those, and the
    engine runs the rule alone: noqa comments apply, nothing else of a
    configuration does.
    """
    if scratch is not None:
        return _findings_in_directory(rule, sources, scratch)
    with scratch_directory() as directory:
        return _findings_in_directory(rule, sources, directory)


@contextlib.contextmanager
def scratch_directory():
    """A new directory, removed with what it holds when the block ends."""
    directory = tempfile.mkdtemp(prefix="qv-lint-examples-")
    try:
        yield directory
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def _findings_in_directory(rule, sources, directory):
    [engine_rule] = plugins.guarded([rule])
    config = os.path.join(directory, "pyproject.toml")
    with open(config, "w", encoding="utf-8") as file:
        file.write(f'[tool.qv-lint]\nselect = ["{engine_rule.code}"]\n')
    prefix = "test_example" if engine_rule.test_only else "example"
    paths = []
    for number, source in enumerate(sources, start=1):
        path = os.path.join(directory, f"{prefix}_{number}.py")
        with open(path, "w", encoding="utf-8", newline="") as file:
            file.write(source)
        paths.append(path)
    with EngineWarnings() as warnings:
        findings = check_files(paths, [engine_rule], config)
    by_path = collections.defaultdict(list)
    for finding in findings:
        by_path[finding.file_path].append(finding)
    lines = warnings.lines()
    problems = [_warning_about(path, lines) for path in paths]
    return [by_path[path] for path in paths], problems


def _warning_about(path, lines):
    for line in lines:
        if path in line:
            return "the rule failed: " + line.replace(path, "the example")
    return None
