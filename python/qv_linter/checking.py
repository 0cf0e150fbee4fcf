"""The engine run of one project's files: shards, the result cache and workers.

project.check_in_project finds the files and runs the engine from the
project's directory; ScaledEngine takes the place of that one engine call.
Whatever mix of cached results, slices and workers it takes, its outcome
holds what the single call would give: the same findings in the same order
and the same warnings in the same order (see parallel.py for the condition
on plugin rules).
"""

import dataclasses
import hashlib
import os
import pathlib

from qv_linter import cache, parallel, query_rules
from qv_linter._internal import Violation
from qv_linter.fix import offers
from qv_linter.parallel import RunFailed, Unit
from qv_linter.runner import Outcome, _write_all, run_engine

# Without an explicit --jobs, fewer bytes than this to check are checked in
# this process: starting workers would cost more than it saves.
IN_PROCESS_BYTES = 512 * 1024


@dataclasses.dataclass
class Plan:
    jobs: int = 1
    jobs_given: bool = False
    shard: tuple | None = None  # (K, N)
    use_cache: bool = True
    cache_dir: str | None = None  # --cache-dir
    plugin_references: tuple = ()
    advance: object = None  # advance(files_done) within one engine call, per slice
    # With --fix, --fix-only or --diff: the workers fix the files they check
    # (see fix.command), unsafe fixes too when `unsafe_fixes` says so.
    fix: bool = False
    unsafe_fixes: bool = False


class ScaledEngine:
    """run_engine(paths, rules, config_path) for a project, as planned.

    Called from the project's directory with project-relative paths and
    the path of the project's effective configuration. `statuses` maps paths
    to the os.stat_result read for them when the files were found; only the
    other paths are stat'ed again.
    """

    def __init__(self, plan: Plan, project_directory, declared_rules=(), statuses=None):
        self.plan = plan
        self.project_directory = pathlib.Path(project_directory)
        self.statuses = statuses or {}
        # The project's query rules, which run after the plugin rules: workers
        # build them again from these fields.
        self.declared_fields = [query_rules.as_fields(rule) for rule in declared_rules]
        # {path: fix.command.FileFix} of the files that workers fixed.
        self.fixed = {}

    def __call__(self, paths, rules, config_path) -> Outcome:
        plan = self.plan
        whole_run = not plan.use_cache and plan.shard is None
        # check_files refuses a path that is not UTF-8 before it does anything
        # else; only a call with the paths as given says so alike.
        if not all(map(_is_utf8, paths)) or (whole_run and not self._uses_workers(paths)):
            return run_engine(paths, rules, config_path)
        # Sizes are needed only for the files to check, later.
        units = [Unit(path, 0, path) for path in paths]

        # With every file cached the engine must still run: it warns when no
        # rule is selected and fails on a plugin rule whose code cannot be
        # read, before it looks at any file.
        preamble = parallel.check_in_process([], rules, config_path)
        warnings = _warning_lines(preamble.warnings)
        if preamble.error is not None:
            _fail(preamble, warnings)
        if plan.shard is not None:
            units = [unit for unit in units if in_shard(unit.path, *plan.shard)]
        results_cache = self._open_cache(rules, config_path) if plan.use_cache else None
        cached = _lookup(units, results_cache, self.statuses)
        if plan.fix:
            # A file with something to fix is checked again, by a worker
            # that then fixes it.
            fixable = offers.Offers(rules).fixable
            cached = [None if hit is not None and any(map(fixable, hit)) else hit
                      for hit in cached]
        to_check = self._sized(
            unit.path for unit, findings in zip(units, cached) if findings is None)

        fresh = []  # per unit checked, in order
        for checked_slice, result in self._check(to_check, rules, config_path):
            # Each call repeats what the engine writes before looking at files.
            slice_warnings = result.warnings.removeprefix(preamble.warnings)
            warnings += _warning_lines(slice_warnings)
            if result.error is not None:
                _fail(result, warnings)
            if results_cache is not None:
                _store(results_cache, checked_slice, result, slice_warnings)
            fresh.extend(result.shares)

        fresh_shares = iter(fresh)
        findings = []
        for hit in cached:
            findings.extend(hit if hit is not None else next(fresh_shares))
        if results_cache is not None:
            problem = results_cache.save()
            if problem:
                _write_all(2, f"qv-lint: warning: {problem}\n".encode())
        return Outcome(findings, warnings, [unit.path for unit in units])

    def _uses_workers(self, paths) -> bool:
        # Sizes only matter with more than one job.
        return self.plan.jobs > 1 and _uses_workers(self._sized(paths), self.plan)

    def _sized(self, paths) -> list:
        return [Unit(path, _size(path, self.statuses.get(path)), path) for path in paths]

    def _open_cache(self, rules, config_path):
        key = cache.settings_key(
            config_file=config_path, working_directory=self.project_directory,
            selection=None, rules=rules, plugin_references=self.plan.plugin_references)
        directory = cache.cache_directory(self.project_directory, self.plan.cache_dir)
        return cache.ResultCache(directory, key)

    def _check(self, units, rules, config_path):
        """(slice, SliceResult) pairs in check order."""
        plan = self.plan
        if not units:
            return []
        if not _uses_workers(units, plan):
            result = parallel.check_in_process([unit.path for unit in units], rules, config_path)
            _advance(plan, len(units))
            return [(units, result)]
        slices = parallel.make_slices(units, plan.jobs)
        done = 0

        def advance(finished_slice):
            nonlocal done
            done += len(finished_slice)
            _advance(plan, done)

        fix = {"unsafe": plan.unsafe_fixes} if plan.fix else None
        results = parallel.check_in_workers(slices, plan.jobs, plan.plugin_references,
                                            self.declared_fields, config_path, advance, fix)
        for checked, result in zip(slices, results):
            if result is not None:
                self.fixed.update((checked[index].path, fix) for index, fix in result.fixes.items())
        return [(checked, result) for checked, result in zip(slices, results)
                if result is not None]


def _advance(plan, done):
    if plan.advance is not None:
        plan.advance(done)


def _fail(result, warnings_so_far):
    """Show the warnings as a failing check_files call leaves them, and end the run."""
    if warnings_so_far:
        _write_all(2, "".join(line + "\n" for line in warnings_so_far).encode())
    raise RunFailed(result.error, result.traceback)


def _warning_lines(data: bytes) -> list:
    return data.decode("utf-8", "replace").splitlines()


def _size(path, status=None) -> int:
    if status is not None:
        return status.st_size
    try:
        return os.stat(path).st_size
    except OSError:
        return 0


def _is_utf8(path) -> bool:
    try:
        path.encode("utf-8")
    except (UnicodeEncodeError, AttributeError):
        return False
    return True


def in_shard(path: str, number: int, count: int) -> bool:
    """Whether the path belongs to shard `number` of `count`: a stable hash decides."""
    digest = hashlib.sha256(path.encode("utf-8", "surrogateescape")).digest()
    return int.from_bytes(digest[:8], "big") % count == number - 1


def _uses_workers(units, plan) -> bool:
    if plan.jobs <= 1 or not units:
        return False
    return plan.jobs_given or sum(unit.size for unit in units) >= IN_PROCESS_BYTES


def _lookup(units, results_cache, statuses):
    """Per unit, its cached findings as Violation objects, or None.

    `statuses` maps paths to their os.stat_result where it is known.
    """
    if results_cache is None:
        return [None] * len(units)
    seen, duplicates = set(), set()
    for unit in units:
        (duplicates if unit.path in seen else seen).add(unit.path)
    # A file named twice is checked each time, since its entry could not tell
    # which of the two checks it holds.
    return [None if unit.path in duplicates
            else _as_findings(unit.path, results_cache.lookup(unit.path, statuses.get(unit.path)))
            for unit in units]


def _as_findings(path, stored):
    if stored is None:
        return None
    try:
        # A finding about another path carries that path as a fifth field.
        return [Violation(fields[4] if len(fields) == 5 else path, *fields[:4])
                for fields in stored]
    except (TypeError, ValueError, OverflowError):
        return None  # an entry that does not hold findings is a miss


def _store(results_cache, units, result, slice_warnings):
    """Cache the findings of each file checked fully, whose findings depend
    on its own text alone."""
    text = slice_warnings.decode("utf-8", "replace")
    for unit, share, depends in zip(units, result.shares, result.depends_on_other_files):
        # A file that could not be read or on which a plugin rule failed is
        # named by its warning; a finding about another path that a noqa
        # comment there may suppress depends on that file's text too.
        if depends or unit.path in text:
            continue
        results_cache.store(unit.path, [_stored(unit.path, finding) for finding in share])


def _stored(path, finding):
    fields = [finding.line, finding.col, finding.code, finding.message]
    return fields if finding.file_path == path else [*fields, finding.file_path]
