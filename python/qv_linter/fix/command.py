"""What the qv-lint command does with its findings for --fix, --diff and --add-noqa.

The check run is unchanged: its findings come first, from the cache and
the workers as usual. The files with findings that a rule can fix are then
fixed pass by pass, each pass checked again as a text of its project: by
the worker that checked the file (fix_checked_files), or here, for the
files checked here or answered by the cache. Only this process writes the
files, in the order of the findings; what a file's fixing says is told
then too, so -j N changes nothing of the outcome.
"""

import base64
import contextlib
import dataclasses
import difflib
import functools
import itertools

from qv_linter import _native, reporting, syntax
from qv_linter.fix import engine, files, noqa, offers
from qv_linter.fix.edit import SAFE
from qv_linter.output import escape_controls
from qv_linter.project import check_in_project, check_texts_here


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


@dataclasses.dataclass
class FileFix:
    """How the fixing of one file ended: its text as read and the outcome,
    or why it could not be fixed."""

    original: files.ReadFile | None
    outcome: engine.FixOutcome | None
    problem: str | None = None  # the end of the warning "cannot fix PATH: ..."

    def as_record(self) -> dict:
        """The fix as JSON data, for a worker to send."""
        record = {"problem": self.problem, "original": None, "outcome": None}
        if self.original is not None:
            record["original"] = [self.original.path, _text_field(self.original.data),
                                  list(self.original.identity)]
        if self.outcome is not None:
            outcome = self.outcome
            record["outcome"] = {
                "text": _text_field(outcome.text), "fixed": outcome.fixed,
                "findings": [_finding_fields(finding) for finding in outcome.findings],
                "unfixed": [_finding_fields(finding) for finding in outcome.unfixed],
                "warnings": outcome.warnings}
        return record

    @classmethod
    def from_record(cls, record, finding_type):
        original = outcome = None
        if record["original"] is not None:
            path, data, identity = record["original"]
            original = files.ReadFile(path, _field_text(data), tuple(identity))
        if record["outcome"] is not None:
            fields = record["outcome"]
            outcome = engine.FixOutcome(
                _field_text(fields["text"]), fields["fixed"],
                [finding_type(*finding) for finding in fields["findings"]],
                [finding_type(*finding) for finding in fields["unfixed"]], fields["warnings"])
        return cls(original, outcome, record["problem"])


def _text_field(data: bytes) -> str:
    return base64.b64encode(data).decode("ascii")


def _field_text(field: str) -> bytes:
    return base64.b64decode(field)


def _finding_fields(finding) -> list:
    return [finding.file_path, finding.line, finding.col, finding.code, finding.message]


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


def allowed_fixes(unsafe: bool):
    """Whether a fix may be applied: a safe one always, an unsafe one when asked."""
    return (lambda fix: True) if unsafe else (lambda fix: fix.applicability == SAFE)


@contextlib.contextmanager
def matches_kept(rules):
    """While in it, the check runs of this process keep the fix matches of
    the query rules with fixes, so that fixing a text just checked needs no
    parse of its own."""
    fixable = [rule for rule in rules if type(rule) is _native.QueryRule and rule.fix is not None]
    for rule in fixable:
        rule.record_fix_matches(True)
    try:
        yield
    finally:
        for rule in fixable:
            rule.record_fix_matches(False)


def fix_findings(findings, targets, texts, *, write, unsafe, warn, fixed_elsewhere=None
                 ) -> FixReport:
    """Fix the files of the findings; `targets` maps a shown path to its
    Target, `texts` a shown path to a text not read from a file (standard
    input), `fixed_elsewhere` a shown path to the FileFix a worker made of
    it. Files are written only when `write` says so.

    The files fixed here advance a pass at a time together, so that the
    texts changed by a pass are checked again in one engine run per project.
    """
    fixed_elsewhere = fixed_elsewhere or {}
    report = FixReport([])
    allowed = allowed_fixes(unsafe)
    groups = [(path, list(group)) for path, group
              in itertools.groupby(findings, key=lambda finding: finding.file_path)]
    fixes = {}  # shown path -> FileFix
    fixing = {}  # shown path -> (target, the file as read, its fixer)
    for path, group in groups:
        target = targets.get(path)
        supply = offers.Offers(target.rules) if target is not None else None
        if supply is None or not any(map(supply.fixable, group)):
            continue
        if path in fixed_elsewhere:
            fixes[path] = fixed_elsewhere[path]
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
            fixes[path] = FileFix(None, None, error.strerror or str(error))
            continue
        offer = functools.partial(supply, target.engine_path)
        fixing[path] = (target, original, engine.FileFixer(
            original.data, [_renamed(finding, target.engine_path) for finding in group],
            offer, allowed, supply.top_level_statements))
    failed = run_passes({path: fixer for path, (_, _, fixer) in fixing.items()},
                        functools.partial(_check_again, fixing))
    for path, (target, original, fixer) in fixing.items():
        fixes[path] = FileFix(original, None, failed[path]) if path in failed \
            else FileFix(original, fixer.outcome())
    for path, group in groups:
        if path in fixes:
            report.findings += _finish(path, group, targets[path], fixes[path], write, warn, report)
        else:
            report.findings += group
    return report


def run_passes(fixers, check_texts) -> dict:
    """Fix the texts of the fixers a pass at a time together; `check_texts`
    gives the findings of each changed text, {key: data} -> {key: findings}.
    Returns {key: why} of the fixers stopped by a rule's failure."""
    failed = {}
    pending = list(fixers)
    while pending:
        changed = []
        for key in pending:
            try:
                if fixers[key].next_pass():
                    changed.append(key)
            except offers.RuleFailed as failure:
                failed[key] = str(failure)
        if changed:
            found = check_texts({key: fixers[key].data for key in changed})
            for key in changed:
                fixers[key].checked(found[key])
        pending = changed
    return failed


def _check_again(fixing, texts):
    """The findings of each changed text: one engine run per project."""
    by_project = {}
    for path in texts:
        target = fixing[path][0]
        by_project.setdefault(target.project, []).append((path, target))
    found = {}
    for project, members in by_project.items():
        named = {target.engine_path: texts[path] for path, target in members}
        target = members[0][1]
        outcome = check_in_project(project, texts=named, rules=target.rules,
                                   selection=target.selection)
        by_name = _by_path(syntax.confirmed(outcome.findings, named), named)
        found.update((path, by_name[target.engine_path]) for path, target in members)
    return found


def _by_path(findings, texts) -> dict:
    found = {name: [] for name in texts}
    for finding in findings:
        found.setdefault(finding.file_path, []).append(finding)
    return found


def fix_checked_files(paths, shares, rules, config_path, unsafe) -> dict:
    """For a worker: fix the files it has just checked, from the project's
    directory, with the findings of their check (a share per path). Returns
    {index of the path: FileFix} of the files with a fix offered; a file
    with a finding about another path is left to the command."""
    supply = offers.Offers(rules)
    allowed = allowed_fixes(unsafe)
    fixes, fixers, originals = {}, {}, {}
    for index, (path, share) in enumerate(zip(paths, shares)):
        if not any(map(supply.fixable, share)) \
                or any(finding.file_path != path for finding in share):
            continue
        try:
            original = files.read(path)
        except OSError as error:
            fixes[index] = FileFix(None, None, error.strerror or str(error))
            continue
        findings = reporting.in_position_order(syntax.confirmed(share))
        originals[index] = original
        fixers[index] = engine.FileFixer(original.data, findings, functools.partial(supply, path),
                                         allowed, supply.top_level_statements)

    def check_texts(texts):
        named = {paths[index]: data for index, data in texts.items()}
        outcome = check_texts_here(named, rules, config_path)
        by_name = _by_path(syntax.confirmed(outcome.findings, named), named)
        return {index: by_name[paths[index]] for index in texts}

    failed = run_passes(fixers, check_texts)
    for index, fixer in fixers.items():
        fixes[index] = FileFix(originals[index], None, failed[index]) if index in failed \
            else FileFix(originals[index], fixer.outcome())
    return fixes


def _finish(path, group, target, fix, write, warn, report):
    """Write the fixed file; the findings to report for it."""
    if fix.problem is not None:
        warn(f"cannot fix {path}: {fix.problem}")
        report.problems += 1
        return group
    original, outcome = fix.original, fix.outcome
    for text in outcome.warnings:
        warn(f"{path}: {text}")
    remaining = [_renamed(finding, path) for finding in outcome.findings]
    unfixed = [_renamed(finding, path) for finding in outcome.unfixed]
    if outcome.text == original.data:
        report.unfixed += unfixed
        return remaining
    if write and original.identity is not None:
        try:
            files.write(dataclasses.replace(original, path=path), outcome.text)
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
