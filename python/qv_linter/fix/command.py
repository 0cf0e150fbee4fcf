"""What the qv-lint command does with its findings for --fix, --diff and --add-noqa.

The check run is unchanged: its findings come first, from the cache and
the workers as usual. Only the files with findings that a rule can fix are
then fixed, one after the other in this process, each pass checked again
as a text of its project. -j N therefore changes nothing of the outcome.
"""

import dataclasses
import difflib
import functools
import itertools

from qv_linter import syntax
from qv_linter.fix import engine, files, noqa, offers
from qv_linter.fix.edit import SAFE
from qv_linter.output import escape_controls
from qv_linter.project import check_in_project


@dataclasses.dataclass(frozen=True)
class Target:
    """Where a file's findings came from: enough to check it again."""

    project: object
    engine_path: str  # the path the engine checked it as, relative to the project
    rules: list  # the plugin and query rules of its project
    selection: object
    stdin: bool = False
    cached: bool = False  # whether the result cache records its findings


@dataclasses.dataclass
class FixReport:
    findings: list  # what is left to report, in the order of the check
    fixed: int = 0
    changed: dict = dataclasses.field(default_factory=dict)  # path -> (old, new) text
    problems: int = 0  # files that could not be fixed or written
    unfixed: list = dataclasses.field(default_factory=list)  # findings with fixes not applied
    written: list = dataclasses.field(default_factory=list)  # targets of the files written
    not_regular: list = dataclasses.field(default_factory=list)  # pipes and devices left unfixed


def add_options(parser):
    parser.add_argument(
        "--fix", action="store_true",
        help="apply the safe fixes of the findings and report what remains")
    parser.add_argument(
        "--unsafe-fixes", action="store_true",
        help="with --fix, --fix-only or --diff: apply the unsafe fixes too")
    parser.add_argument(
        "--fix-only", action="store_true",
        help="apply the fixes, and report only the findings whose fixes could not be applied")
    parser.add_argument(
        "--diff", action="store_true",
        help="print a unified diff of what --fix would change, and change nothing "
             "(exit status 1 when there is a diff)")
    parser.add_argument(
        "--add-noqa", action="store_true",
        help="add a noqa comment for each finding whose rule allows one, and report none")


def usage_problem(args, paths, stdin_argument):
    """What is wrong with the combination of fix options, if anything."""
    fixing = args.fix or args.fix_only or args.diff
    if args.unsafe_fixes and not fixing:
        return "--unsafe-fixes is given without --fix, --fix-only or --diff"
    if args.add_noqa and fixing:
        return "--add-noqa cannot be combined with --fix, --fix-only or --diff"
    if args.add_noqa and stdin_argument in paths:
        return "--add-noqa cannot change standard input"
    if fixing and stdin_argument in paths and len(paths) > 1:
        return "- (standard input) is fixed only as the only path"
    return None


def fix_findings(findings, targets, texts, *, write, unsafe, warn) -> FixReport:
    """Fix the files of the findings; `targets` maps a shown path to its
    Target, `texts` a shown path to a text not read from a file (standard
    input). Files are written only when `write` says so.

    The files advance a pass at a time together, so that the texts changed
    by a pass are checked again in one engine run per project.
    """
    report = FixReport([])
    allowed = (lambda fix: True) if unsafe else (lambda fix: fix.applicability == SAFE)
    groups = [(path, list(group)) for path, group
              in itertools.groupby(findings, key=lambda finding: finding.file_path)]
    fixing = {}  # shown path -> (target, the file as read, its fixer)
    for path, group in groups:
        target = targets.get(path)
        supply = offers.Offers(target.rules) if target is not None else None
        if supply is None or not any(map(supply.fixable, group)):
            continue
        try:
            original = (files.ReadFile(path, as_bytes(texts[path]), None) if target.stdin
                        else files.read(path))
        except files.NotRegularFile:
            # A pipe or device was read once, by the check: its findings stand.
            warn(f"cannot fix {path}: not a regular file")
            report.unfixed += [finding for finding in group if supply.fixable(finding)]
            report.not_regular.append(path)
            continue
        except OSError as error:
            warn(f"cannot fix {path}: {error.strerror or error}")
            report.problems += 1
            continue
        offer = functools.partial(supply, target.engine_path)
        fixing[path] = (target, original, engine.FileFixer(
            original.data, [_renamed(finding, target.engine_path) for finding in group],
            offer, allowed))
    _run_passes(fixing, report, warn)
    for path, group in groups:
        if path in fixing:
            report.findings += _finish(path, group, *fixing[path], write, warn, report)
        else:
            report.findings += group
    return report


def _run_passes(fixing, report, warn):
    pending = list(fixing)
    while pending:
        changed = []
        for path in pending:
            try:
                if fixing[path][2].next_pass():
                    changed.append(path)
            except offers.RuleFailed as failure:
                warn(f"cannot fix {path}: {failure}")
                report.problems += 1
                del fixing[path]
        _check_again({path: fixing[path] for path in changed})
        pending = changed


def _check_again(fixing):
    """Give each fixer the findings of its changed text: one engine run per project."""
    by_project = {}
    for target, _, fixer in fixing.values():
        by_project.setdefault(target.project, []).append((target, fixer))
    for project, members in by_project.items():
        texts = {target.engine_path: fixer.data for target, fixer in members}
        target = members[0][0]
        outcome = check_in_project(project, texts=texts, rules=target.rules,
                                   selection=target.selection)
        found = {name: [] for name in texts}
        for finding in syntax.confirmed(outcome.findings, texts):
            found.setdefault(finding.file_path, []).append(finding)
        for target, fixer in members:
            fixer.checked(found[target.engine_path])


def _finish(path, group, target, original, fixer, write, warn, report):
    """Write the fixed file; the findings to report for it."""
    outcome = fixer.outcome()
    for text in outcome.warnings:
        warn(f"{path}: {text}")
    remaining = [_renamed(finding, path) for finding in outcome.findings]
    unfixed = [_renamed(finding, path) for finding in outcome.unfixed]
    if outcome.text == original.data:
        report.unfixed += unfixed
        return remaining
    if write and original.identity is not None:
        try:
            files.write(original, outcome.text)
        except files.ChangedMeanwhile:
            warn(f"{path} changed while it was being fixed; it was not written")
            report.problems += 1
            return group
        except OSError as error:
            warn(f"cannot write {path}: {error.strerror or error}")
            report.problems += 1
            return group
        report.written.append(target)
    report.unfixed += unfixed
    report.changed[path] = (original.data, outcome.text)
    report.fixed += outcome.fixed
    return remaining


def as_bytes(text) -> bytes:
    return text if isinstance(text, bytes) else text.encode("utf-8")


def _renamed(finding, path):
    if finding.file_path == path:
        return finding
    return type(finding)(path, finding.line, finding.col, finding.code, finding.message)


def unified_diff(path, old: bytes, new: bytes):
    """The lines of a unified diff of the file's text, as diff -u writes them."""
    before = old.decode("utf-8").splitlines(keepends=True)
    after = new.decode("utf-8").splitlines(keepends=True)
    shown = escape_controls(path)
    for line in difflib.unified_diff(before, after, f"a/{shown}", f"b/{shown}"):
        if line.endswith("\n"):
            yield line
        else:
            yield line + "\n\\ No newline at end of file\n"


def add_noqa_comments(findings, targets, allows_noqa, *, warn):
    """(comments added or extended, files changed, problems) for the findings
    whose rule allows noqa; `allows_noqa(target, code)` says which."""
    added = changed = problems = 0
    for path, group in itertools.groupby(findings, key=lambda finding: finding.file_path):
        target = targets.get(path)
        codes_by_line = {}
        for finding in group:
            if target is not None and allows_noqa(target, finding.code):
                codes_by_line.setdefault(finding.line, set()).add(finding.code)
        if not codes_by_line:
            continue
        try:
            original = files.read(path)
            data, count, refused = noqa.add_noqa(original.data, codes_by_line)
        except (OSError, UnicodeDecodeError, noqa.CannotTokenize) as error:
            warn(f"cannot add noqa comments to {path}: {getattr(error, 'strerror', None) or error}")
            problems += 1
            continue
        for line in refused:
            warn(f"{path}:{line}: a noqa comment cannot go at the end of this line "
                 "(it ends inside a string, or a backslash continues it); left as it is")
        if count:
            try:
                files.write(original, data)
            except files.ChangedMeanwhile:
                warn(f"{path} changed meanwhile; no noqa comments were added to it")
                problems += 1
                continue
            except OSError as error:
                warn(f"cannot write {path}: {error.strerror or error}")
                problems += 1
                continue
            added += count
            changed += 1
    return added, changed, problems
