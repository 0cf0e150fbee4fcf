"""Suppressions counted per file and rule: how old findings are let through.

A project's qv-lint-suppressions.json maps each project-relative file path
to the number of findings of each code that the file may have. While a file
has no more findings of a code than its count, they are not reported and do
not fail the run; with more, the count cannot say which one is new, so all of
them are reported. With fewer, the count can be lowered (pruned), so that
the findings fixed since cannot come back unnoticed.

The file is only ever read as data.
"""

import contextlib
import dataclasses
import json
import os
import pathlib
import tempfile

from qv_linter.plugins import CODE_FORM

FILE_NAME = "qv-lint-suppressions.json"
STRICT_KEY = "suppressions-strict"


class SuppressionsError(Exception):
    """A suppressions file that cannot be read or written; one line naming it."""


@dataclasses.dataclass(frozen=True)
class Count:
    """One file's findings of one code against what its suppression allows."""

    path: str  # as shown to the user
    code: str
    found: int
    allowed: int


@dataclasses.dataclass
class Verdict:
    reported: list  # the findings to report, in their order
    suppressed: list  # the findings a count let through
    exceeded: list  # Count per file and code with more findings than allowed
    prunable: list  # Count per file and code with fewer (found 0: none, or no such file)


def read(path: pathlib.Path, shown: str) -> dict:
    """{file: {code: count}} as the file holds it; {} when there is no file."""
    try:
        data = path.read_bytes()
    except FileNotFoundError:
        return {}
    except OSError as error:
        raise SuppressionsError(f"cannot read {shown}: {error.strerror}") from None
    try:
        counts = json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as error:
        raise SuppressionsError(f"{shown} is not valid JSON: {error}") from None
    except RecursionError:
        raise SuppressionsError(f"{shown} is nested too deeply to be counts") from None
    problem = _shape_problem(counts)
    if problem:
        raise SuppressionsError(f"{shown}: {problem}")
    return counts


def _shape_problem(counts):
    if not isinstance(counts, dict):
        return "expected an object from file paths to objects of counts per rule code"
    for path, codes in counts.items():
        if not isinstance(codes, dict):
            return f'"{path}": expected an object of counts per rule code'
        for code, count in codes.items():
            if not CODE_FORM.fullmatch(code):
                return f'"{path}": "{code}" is not a rule code'
            if type(count) is not int or count < 1:
                return f'"{path}": "{code}": expected a positive whole number, not {count!r}'
    return None


def write(path: pathlib.Path, shown: str, counts: dict):
    """Write the counts sorted by path and code, one file per line group, atomically;
    remove the file when nothing is suppressed any more."""
    if not counts:
        try:
            path.unlink()
        except FileNotFoundError:
            pass
        except OSError as error:
            raise SuppressionsError(f"cannot remove {shown}: {error.strerror}") from None
        return
    ordered = {file: dict(sorted(codes.items())) for file, codes in sorted(counts.items())}
    text = json.dumps(ordered, indent=2, ensure_ascii=False) + "\n"
    try:
        mode = path.stat().st_mode & 0o777
    except OSError:
        mode = 0o644  # the temporary file's 0600 would keep the team from reading it
    try:
        handle, temporary = tempfile.mkstemp(dir=path.parent, prefix=f".{FILE_NAME}.")
    except OSError as error:
        raise SuppressionsError(f"cannot write {shown}: {error.strerror}") from None
    try:
        os.fchmod(handle, mode)
        with os.fdopen(handle, "w", encoding="utf-8") as file:
            file.write(text)
        os.replace(temporary, path)
    except BaseException as error:  # Ctrl-C too: no temporary file is left behind
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        if isinstance(error, OSError):
            raise SuppressionsError(f"cannot write {shown}: {error.strerror}") from None
        raise


def found_counts(findings, located) -> dict:
    """{file: {code: how many}} of the findings whose file `located` maps to
    its project-relative path."""
    counts = {}
    for finding in findings:
        file = located(finding.file_path)
        if file is not None:
            codes = counts.setdefault(file, {})
            codes[finding.code] = codes.get(finding.code, 0) + 1
    return counts


def judge(findings, counts, located, checked, shown, exists, ran) -> Verdict:
    """Which findings the counts let through, and which counts are too high or too low.

    `located(display_path)` is the finding's project-relative path, or None
    for a file the counts do not cover; `checked` is the set of
    project-relative files the run checked (a count of a file not checked
    says nothing either way, unless `exists(file)` says it is gone);
    `shown(file)` is a project-relative file as the user sees it;
    `ran(code)` whether the run ran the rule of the code (a count of
    another code says nothing either way).
    """
    found = found_counts(findings, located)
    verdict = Verdict([], [], [], [])
    let_through = set()
    for file, codes in found.items():
        for code, number in codes.items():
            allowed = counts.get(file, {}).get(code, 0)
            if number <= allowed:
                let_through.add((file, code))
            elif allowed:
                verdict.exceeded.append(Count(shown(file), code, number, allowed))
    for finding in findings:
        file = located(finding.file_path)
        if file is not None and (file, finding.code) in let_through:
            verdict.suppressed.append(finding)
        else:
            verdict.reported.append(finding)
    for file, codes in sorted(counts.items()):
        if file not in checked and exists(file):
            continue
        for code, allowed in sorted(codes.items()):
            number = found.get(file, {}).get(code, 0)
            if number < allowed and ran(code):
                verdict.prunable.append(Count(shown(file), code, number, allowed))
    return verdict


def recorded(counts, found, checked, exists, ran, codes=None) -> dict:
    """The counts after suppressing the findings found: for each checked
    file, the counts of `codes` (all when None) whose rules ran become what
    was found; the other counts stay, but those of files that are gone."""
    result = {}
    for file, file_counts in counts.items():
        if not exists(file):
            continue
        if file in checked:
            file_counts = {code: count for code, count in file_counts.items()
                           if not ran(code) or (codes is not None and code not in codes)}
        if file_counts:
            result[file] = dict(file_counts)
    for file, file_counts in found.items():
        if not exists(file):  # standard input checked under a made-up name
            continue
        for code, number in file_counts.items():
            if codes is None or code in codes:
                result.setdefault(file, {})[code] = number
    return result


def pruned(counts, found, checked, exists, ran) -> dict:
    """The counts of the rules that ran lowered to what was found in the
    checked files, without the files that are gone and without counts that
    fell to nothing."""
    result = {}
    for file, file_counts in counts.items():
        if not exists(file):
            continue
        kept = {}
        for code, allowed in file_counts.items():
            number = allowed
            if file in checked and ran(code):
                number = min(allowed, found.get(file, {}).get(code, 0))
            if number:
                kept[code] = number
        if kept:
            result[file] = kept
    return result
