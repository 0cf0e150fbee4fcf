"""A whole check of the command: shards, the result cache and the workers.

Whatever mix of cached results, slices and workers a run takes, it prints
what one call of check_files over the paths prints: the same findings in
the same order and the same warnings in the same order (see parallel.py for
the condition on plugin rules).
"""

import dataclasses
import hashlib
import os

from qv_linter import parallel
from qv_linter._internal import Violation
from qv_linter.parallel import FIELDS, RunFailed
from qv_linter.runner import INCOMPLETE_CHECK_WARNINGS, Outcome, _write_all, run_engine

# Without an explicit --jobs, fewer bytes than this to check are checked in
# this process: starting workers would cost more than it saves.
IN_PROCESS_BYTES = 512 * 1024


@dataclasses.dataclass
class Plan:
    jobs: int = 1
    jobs_given: bool = False
    shard: tuple | None = None  # (K, N)
    cache: object = None  # a cache.ResultCache, or None
    advance: object = None  # advance(done, total), called per slice


def run(paths, rules, plugin_references, config_path, plan: Plan) -> Outcome:
    """Check the paths as planned; warnings go to standard error as one call would write them.

    Raises RunFailed when a call of check_files fails, after writing the
    warnings that came before the failure.
    """
    whole_run = plan.cache is None and plan.shard is None
    # check_files refuses a path that is not UTF-8 before it does anything
    # else; only a call with the paths as given says so the same way.
    if (whole_run and plan.jobs <= 1) or not all(map(_is_utf8, paths)):
        return run_engine(paths, rules, config_path)
    units, _skipped = parallel.plan_units(paths, config_path)
    if whole_run and not _uses_workers(units, plan):
        return run_engine(paths, rules, config_path)

    warnings = _Warnings()
    # With every file cached the engine must still run: it warns when no rule
    # is selected and fails on a plugin rule whose code cannot be read, before
    # it looks at any file.
    preamble = parallel.check_in_process([], rules, config_path)
    warnings.write(preamble.warnings)
    if preamble.error is not None:
        raise RunFailed(preamble.error, preamble.traceback)

    if plan.shard is not None:
        units = [unit for unit in units if in_shard(unit.path, *plan.shard)]
    cached = _lookup(units, plan.cache)
    to_check = [unit for unit, findings in zip(units, cached) if findings is None]
    results = _check(to_check, rules, plugin_references, config_path, plan)

    fresh = []  # per unit checked, in order
    for checked_slice, result in results:
        # Each call repeats what the engine writes before looking at files.
        slice_warnings = result.warnings.removeprefix(preamble.warnings)
        warnings.write(slice_warnings)
        if result.error is not None:
            raise RunFailed(result.error, result.traceback)
        shares = _share_out(checked_slice, result.findings)
        if plan.cache is not None:
            _store(plan.cache, checked_slice, shares, slice_warnings)
        fresh.extend(shares)

    fresh_shares = iter(fresh)
    findings = []
    for hit in cached:
        findings.extend(hit if hit is not None else next(fresh_shares))
    if plan.cache is not None:
        problem = plan.cache.save()
        if problem:
            warnings.write(f"qv-lint: warning: {problem}\n".encode())
    return Outcome(findings, warnings.incomplete_checks)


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


def _lookup(units, cache):
    """Per unit, its cached findings as Violation objects, or None."""
    if cache is None:
        return [None] * len(units)
    seen, duplicates = set(), set()
    for unit in units:
        (duplicates if unit.path in seen else seen).add(unit.path)
    hits = []
    for unit in units:
        # A file named twice is checked each time, since its entry could not
        # tell which of the two checks it holds; a path that is not UTF-8
        # has no text to be kept by.
        cacheable = unit.is_utf8 and unit.path not in duplicates
        hits.append(_as_findings(cache.lookup(unit.path)) if cacheable else None)
    return hits


def _as_findings(stored):
    if stored is None:
        return None
    try:
        return [Violation(*fields) for fields in stored]
    except (TypeError, ValueError, OverflowError):
        return None  # an entry that does not hold findings is a miss


def _check(units, rules, plugin_references, config_path, plan):
    """(slice, SliceResult) pairs in check order."""
    if not units:
        return []
    if not _uses_workers(units, plan):
        result = parallel.check_in_process([unit.path for unit in units], rules, config_path)
        if plan.advance is not None:
            plan.advance(1, 1)
        return [(units, result)]
    slices = parallel.make_slices(units, plan.jobs)
    results = parallel.check_in_workers(slices, plan.jobs, plugin_references, config_path,
                                        plan.advance)
    return [(checked, result) for checked, result in zip(slices, results) if result is not None]


def _uses_workers(units, plan) -> bool:
    if plan.jobs <= 1 or not units:
        return False
    return plan.jobs_given or sum(unit.size for unit in units) >= IN_PROCESS_BYTES


def _share_out(units, findings):
    """The findings of one call, one list per unit, in the order they came.

    check_files checks its files one after the other, so the findings come
    file by file; a finding about some other path stays with the file being
    checked when it came.
    """
    shares = [[] for _ in units]
    position = 0
    for finding in findings:
        ahead = position
        while ahead < len(units) and units[ahead].text != finding.file_path:
            ahead += 1
        if ahead < len(units):
            position = ahead
        shares[position].append(finding)
    return shares


def _store(cache, units, shares, slice_warnings):
    """Cache the findings of each file checked fully and about itself alone."""
    text = slice_warnings.decode("utf-8", "replace")
    for unit, share in zip(units, shares):
        # A file that could not be read or on which a plugin rule failed is
        # named by its warning; one with findings about other paths was
        # checked by a rule that looks beyond the file.
        if not unit.is_utf8 or unit.path in text:
            continue
        if any(finding.file_path != unit.path for finding in share):
            continue
        cache.store(unit.path, [[getattr(finding, field) for field in FIELDS] for finding in share])


class _Warnings:
    """Writes the engine's warnings to standard error and counts incomplete checks."""

    def __init__(self):
        self.incomplete_checks = 0

    def write(self, data: bytes):
        if not data:
            return
        _write_all(2, data)
        text = data.decode("utf-8", "replace")
        self.incomplete_checks += sum(
            line.startswith(INCOMPLETE_CHECK_WARNINGS) for line in text.splitlines())
