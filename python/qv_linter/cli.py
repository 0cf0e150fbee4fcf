"""The qv-lint command."""

import argparse
import dataclasses
import functools
import os
import pathlib
import re
import sys
import traceback

from qv_linter import (
    _native, cache, checking, configfile, find, inheritance, output, reporting, rule_codes,
    rule_testing, rule_tests, suppressions, syntax, targets)
from qv_linter.fix import command as fix_command
from qv_linter.parallel import RunFailed
from qv_linter.plugins import ENTRY_POINT_GROUP, PluginError, load_plugin_rules, one_line
from qv_linter.progress import Progress
from qv_linter.project import (
    Project, Selection, check_in_project, configured_section, discovered, effective_section,
    effective_config, find_project, inherits, relabel, rule_runs, whole_section)
from qv_linter.report_context import BUILTIN_RULES, ReportContext, RuleInfo, describe_rule
from qv_linter.scope import ProjectFinder, force_excluded, split_by_project
from qv_linter.query_rules import project_rules
from qv_linter.runner import INCOMPLETE_CHECK_WARNINGS, INTERRUPTED, Outcome
from qv_linter.tree_listing import list_file_tree, list_tree
from qv_linter.versions import package_version, version_text

PROGRAM = "qv-lint"

# The path argument that stands for standard input, and the name its text
# is checked under unless --stdin-filename gives one.
STDIN_ARGUMENT = "-"
STDIN_NAME = "stdin.py"

# The engine's warning about the run as a whole, which each engine call repeats.
RUN_WARNING = "warning: no rules are selected"

CLEAN, FINDINGS, ERROR = 0, 1, 2

EPILOG = f"""\
projects:
  Each path, and each file found in a directory, belongs to the directory
  of the nearest pyproject.toml above it that holds [tool.qv-lint] or
  [tool.qv-linter] (or cannot be read as TOML); without one, to the current
  directory with the default configuration. A configuration that cannot
  apply as written (a TOML error, an unknown key, a value of the wrong type,
  an invalid pattern, a code no rule has) stops the run.
  --config names the project of every path. Patterns in the configuration
  are matched against paths relative to the project's directory; findings
  show paths as given: relative to the current directory, or absolute.

standard input:
  qv-lint - checks the text read from standard input as the file that
  --stdin-filename names (default: stdin.py in the current directory).

rule selection:
  --select and --ignore replace the configuration's lists, --extend-select
  and --extend-ignore add to them. Each takes a comma-separated list of codes
  or patterns: an upper-case letter, then upper-case letters or digits, maybe
  ending in *; or * alone.

configuration:
  The project's pyproject.toml is read: its table [tool.qv-lint], or
  [tool.qv-linter] when [tool.qv-lint] is absent. Its keys:

    select            rule codes to run; "QV*" ends in a wildcard, "*" is
                      every code; empty or absent: every rule
    ignore            rule codes never to run; these win over select
    exclude           glob patterns of paths to skip while searching
                      directories; absent: .venv, __pycache__, *.egg-info, .git
    per-file-ignores  a table from a glob pattern of file paths to the rule
                      codes that do not run on the files it matches
    rules.CODE        a query or pattern rule: query or pattern, message,
                      and optionally description, test-only, allow-noqa,
                      where (patterns), inside, not-inside, has, not-has,
                      valid, invalid, fix, fix-applicability (see the README)
    extend            another TOML file whose section is read first (a
                      path, or PACKAGE:PATH of an installed package);
                      extend-select, extend-ignore, extend-per-file-ignores
                      add to what it says
    packs             rule packs of installed packages to run
    plugins           "MODULE:NAME" plugin rules to run, as --plugin
    plugin-paths      directories put on the import path for plugins
    suppressions-strict
                      true: a suppression that could be pruned fails the run

  example:
    [tool.qv-lint]
    ignore = ["QV002"]
    exclude = ["build/**", "*/migrations/*"]
    per-file-ignores = {{ "scripts/*" = ["QV001"] }}

plugin rules:
  Rules of installed packages are found through the entry-point group
  {ENTRY_POINT_GROUP}; --plugin adds more. A name that refers to a class
  is instantiated without arguments. A rule's check(path, text) returns
  Violation(path, line, col, code, message) objects: lines are 1-based, and
  {reporting.COLUMN_HELP},
  as the built-in rules report them (not character counts).

{reporting.HELP_SECTION}

suppressions:
  qv-lint-suppressions.json in the project's directory counts the findings of
  each code per file that a run lets through (--suppress-all writes it).
  A file with more findings of a code than its count has all of them
  reported.

exit status:
  0 every file checked and nothing found, 1 findings, 2 anything else (a
  usage error, an unusable plugin, configuration or configuration path
  (an unknown key, a wrong type, a code no rule has), a failure, output
  that could not be written, or a file that was not fully checked: each is
  named on standard error); 130 interrupted."""


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        # One line that says what is wrong; --help shows the usage.
        self.exit(ERROR, f"{PROGRAM}: error: {message}\n")


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog=PROGRAM,
        description="Lint Python source code.",
        epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument(
        "paths", nargs="*", metavar="PATH",
        help="files and directories to lint, or - for standard input "
             "(default: the current directory)")
    parser.add_argument(
        "--config", metavar="PATH",
        help="the pyproject.toml to read, or the directory holding it; its directory "
             "is then the project of every path (default: each path's own project)")
    parser.add_argument(
        "--stdin-filename", metavar="PATH",
        help="the path that the text read for - is checked and reported as "
             f"(default: {STDIN_NAME})")
    for option, meaning in (
            ("--select", "run only the rules these patterns match, instead of `select`"),
            ("--ignore", "never run the rules these patterns match, instead of `ignore`"),
            ("--extend-select", "add these patterns to `select`"),
            ("--extend-ignore", "add these patterns to `ignore`")):
        parser.add_argument(option, type=code_patterns, metavar="CODES",
                            help=f"{meaning}; a comma-separated list")
    parser.add_argument(
        "--plugin", action="append", default=[], metavar="MODULE:NAME",
        help="also run this plugin rule (a rule object or a class); repeatable")
    reporting.add_options(parser)
    fix_command.add_options(parser)
    _add_suppression_options(parser)
    parser.add_argument(
        "--show-files", action="store_true",
        help="list the files a run would check, and check none")
    parser.add_argument(
        "--force-exclude", action="store_true",
        help="apply `exclude` to the files named on the command line too (as pre-commit "
             "hooks need: they name every changed file)")
    parser.add_argument(
        "--print-tree", metavar="FILE",
        help="print the syntax tree of FILE (- for standard input) as query rules see it "
             "(positions as line:column, as in findings) and lint nothing")
    parser.add_argument(
        "--all", action="store_true",
        help="with --print-tree: also list every anonymous token (keywords, operators, "
             "punctuation) that a query can name by its text")
    parser.add_argument(
        "--test-rules", action="store_true",
        help="run every rule of the projects of the paths on its valid and invalid "
             "examples, and lint nothing")
    parser.add_argument(
        "--find", metavar="PATTERN",
        help="print each node that the pattern matches in the paths, with its "
             "metavariables, and lint nothing")
    parser.add_argument(
        "--find-query", metavar="QUERY",
        help="print each node that the query matches in the paths (the node captured "
             "as @finding, if any), with its captures, and lint nothing")
    parser.add_argument(
        "-j", "--jobs", type=_jobs, metavar="N",
        help="check with up to N worker processes: no more than the CPUs this process "
             "may use, nor than the slices the files are cut into; 1 checks in this "
             "process (default: the CPUs; a few files are checked in-process)")
    parser.add_argument(
        "--no-cache", action="store_true",
        help=f"neither read nor write the result cache ({cache.DIRECTORY_NAME}/ in the "
             f"project's directory)")
    parser.add_argument(
        "--cache-dir", metavar="DIR",
        help=f"keep the result cache in DIR (default: ${cache.ENVIRONMENT_VARIABLE}, "
             f"else {cache.DIRECTORY_NAME}/ in the project's directory)")
    parser.add_argument(
        "--shard", type=_shard, metavar="K/N",
        help="check only shard K of N: the files a stable hash of their path assigns to it")
    parser.add_argument(
        "-q", "--quiet", action="store_true",
        help="do not print the summary on standard error")
    parser.add_argument(
        "--debug", action="store_true",
        help="show the traceback when the run fails")
    parser.add_argument("--version", action="version", version=version_text(PROGRAM))
    return parser


def _add_suppression_options(parser):
    group = parser.add_mutually_exclusive_group()
    group.add_argument(
        "--suppress-all", action="store_true",
        help=f"record every finding of the checked files in {suppressions.FILE_NAME} "
             "(in each project's directory) as counts per file and rule, which later "
             "runs let through")
    group.add_argument(
        "--suppress", type=_codes, metavar="CODES",
        help="the same for the findings of these rule codes only; a comma-separated list")
    group.add_argument(
        "--prune-suppressions", action="store_true",
        help="lower the recorded counts to the findings there still are, and drop "
             "those of files that are gone")
    group.add_argument(
        "--no-suppressions", action="store_true",
        help=f"report every finding, whatever {suppressions.FILE_NAME} says")


def _codes(value: str) -> tuple:
    codes = tuple(item.strip() for item in value.split(",") if item.strip())
    for code in codes:
        if not suppressions.CODE_FORM.fullmatch(code):
            raise argparse.ArgumentTypeError(f"'{code}' is not a rule code")
    if not codes:
        raise argparse.ArgumentTypeError("expected one or more rule codes")
    return codes


_CODE_PATTERN = re.compile(r"[A-Z][A-Z0-9]*\*?|\*")


def code_patterns(value: str) -> tuple:
    """A comma-separated list of rule-code patterns; blanks around each are dropped."""
    if not value.strip():
        return ()
    patterns = tuple(item.strip() for item in value.split(","))
    for pattern in patterns:
        if not _CODE_PATTERN.fullmatch(pattern):
            raise argparse.ArgumentTypeError(
                f"'{pattern}' is not a rule code or pattern "
                "(an upper-case letter, then upper-case letters or digits, "
                "maybe ending in *; or * alone)")
    return patterns


def main(argv=None) -> int:
    output.guard_standard_streams()
    args = build_parser().parse_args(argv)
    try:
        return _run(args)
    except KeyboardInterrupt:
        return INTERRUPTED
    except Exception as error:  # a fault of the command: one line, not a traceback
        _report_failure(error, f"unexpected {one_line(error)}", args.debug)
        return ERROR


@dataclasses.dataclass
class _Batch:
    """Consecutive path arguments of one project, written alike, checked in one engine run.

    Standard input is a batch of its own.
    """

    project: Project
    absolute: bool  # whether the arguments were absolute paths
    paths: list  # relative to the project's directory
    stdin: bool = False

    def display(self, relative: str) -> str:
        """A project-relative path as the user would write it from the current directory."""
        path = os.path.normpath(targets.joined(self._directory_prefix, relative))
        return path if self.absolute else relative_to_cwd(path, self._cwd_prefix)

    @functools.cached_property
    def _directory_prefix(self) -> str:
        return targets.directory_prefix(self.project.directory)

    @functools.cached_property
    def _cwd_prefix(self) -> str:
        return cwd_prefix()

    def joins(self, other) -> bool:
        return (not self.stdin and not other.stdin and self.project == other.project
                and self.absolute == other.absolute)


def cwd_prefix() -> str:
    """The current directory as os.path.relpath sees it, with a separator
    after it; "" for a root, whose paths are left to relpath."""
    cwd = os.path.normpath(os.getcwd())
    return "" if cwd.endswith("/") else cwd + "/"


def relative_to_cwd(path: str, prefix: str) -> str:
    """os.path.relpath(path) for a normalised absolute path, given cwd_prefix().

    A path below the current directory is the rest after its prefix, which
    is what relpath gives, without relpath's cost on every path of a run.
    """
    if prefix and path.startswith(prefix):
        return path[len(prefix):]
    return os.path.relpath(path)


def _run(args) -> int:
    if args.print_tree is not None:
        return _print_tree(args.print_tree, args.all)
    paths, unusable = targets.checkable(args.paths or ["."])
    _warn_about_each(unusable)
    problem = (_usage_problem(args, paths) or fix_command.usage_problem(args, paths, STDIN_ARGUMENT)
               or _path_problem(paths, args.config))
    if problem:
        _error(problem)
        return ERROR
    if args.test_rules:
        return _test_rules(paths, args)
    batches = _batches(paths, args)
    # A configuration that cannot apply as written stops the run before any
    # file is checked: those of the paths' projects, then those of the
    # projects that the search found nested in them.
    read_configs = set()
    if _config_mistakes(batches, read_configs):
        return ERROR
    batches, found, passed_over = _discover(batches, args)
    if _config_mistakes(batches, read_configs):
        return ERROR
    if args.find is not None or args.find_query is not None:
        return _find(batches, found, args, unusable=len(unusable) + len(passed_over))
    declared, faults = _declared_rules(batches, _plan(args))
    for fault in dict.fromkeys(faults):
        _error(fault)
    if faults:
        return ERROR
    try:
        rules = load_plugin_rules(args.plugin)
        references_of = _plugin_references(batches, args.plugin)
        rules_of = {project: rules if references == tuple(args.plugin)
                    else load_plugin_rules(references)
                    for project, references in references_of.items()}
    except PluginError as error:
        _report_failure(error.__cause__ or error, str(error), args.debug)
        return ERROR
    if args.explain is not None:
        # The first rule with the code explains it: a plugin's, else the
        # first project's (in the order of the paths) that declares it.
        explained = _each_once([rule for project_rules in rules_of.values()
                                for rule in project_rules], rules)
        explained += [rule for project_declared in declared.values() for rule in project_declared]
        return _explain(args.explain, explained, args.debug)
    declared_of = {project: [declared_rule.rule for declared_rule in project_declared]
                   for project, project_declared in declared.items()}
    if _rule_code_mistakes(rules, rules_of, declared_of, args):
        return ERROR
    if args.show_files:
        return _show_files(batches, found, args.shard, unusable + passed_over)

    selection = Selection(args.select, args.ignore,
                          args.extend_select or (), args.extend_ignore or ())
    fixing = args.fix or args.fix_only or args.diff
    kept = [rule for project_rules in declared_of.values() for rule in project_rules]
    with fix_command.matches_kept(kept if fixing else []):
        return _check_and_report(args, batches, found, rules_of, declared, declared_of, selection,
                                 references_of, unusable + passed_over)


def _check_and_report(args, batches, found, rules_of, declared, declared_of, selection,
                      references_of, unusable) -> int:
    fixed = {}  # shown path -> the FileFix a worker made of it
    try:
        outcome, texts, locations, unreadable = _check(
            batches, found, rules_of, declared_of, selection, _plan(args), references_of, fixed)
    except (KeyboardInterrupt, SystemExit):
        raise
    except RunFailed as failure:
        if args.debug and failure.traceback_text:
            sys.stderr.write(failure.traceback_text)
        _error(str(failure))
        return ERROR
    except BaseException as error:  # the engine's InternalError is no Exception
        _report_failure(error, one_line(error), args.debug)
        return ERROR
    outcome.findings = reporting.in_position_order(syntax.confirmed(outcome.findings, texts))
    # Each file left unchecked, with why: its warning without the prefix.
    unchecked = [line.removeprefix("Warning: ") for line in outcome.warnings
                 if line.startswith(INCOMPLETE_CHECK_WARNINGS)]
    unchecked += unusable + unreadable
    incomplete = len(unchecked)
    if not outcome.paths:
        _warn("no Python files found")
    if args.add_noqa or args.fix or args.fix_only or args.diff:
        fix_targets = _fix_targets(batches, locations, rules_of, declared_of, selection)
        if args.add_noqa:
            return _add_noqa(outcome.findings, fix_targets, incomplete, args)
        context = ReportContext(package_version(), _rules_run(batches, rules_of, declared, selection),
                                texts, locations, unchecked)
        return _fix(outcome.findings, fix_targets, texts, context, incomplete, args, declared_of,
                    references_of, fixed)

    try:
        adopted = _suppressions(args, batches, outcome, locations, incomplete,
                                _codes_run(batches, rules_of, declared, selection))
    except suppressions.SuppressionsError as error:
        _error(str(error))
        return ERROR
    outcome.findings = adopted.reported
    status = _exit_status(outcome.findings, incomplete)
    if adopted.failed and status == CLEAN:
        status = FINDINGS
    status = reporting.exit_status(status, args)
    context = ReportContext(package_version(), _rules_run(batches, rules_of, declared, selection),
                            texts, locations, unchecked, suppressed=adopted.suppressed)
    written = _write(reporting.report_lines(outcome.findings, args, context))
    if written is output.Written.FAILED:
        return ERROR
    if written is output.Written.READER_GONE:
        return status
    if (outcome.findings or adopted.suppressed) and not args.quiet:
        output.tell(_summary(outcome.findings, len(adopted.suppressed)))
    if incomplete:
        _error("not every file could be checked (see the warnings above)")
    return status


def _fix_targets(batches, locations, rules_of, declared_of, selection) -> dict:
    """{shown path: fix_command.Target} of every file checked."""
    projects = {batch.project.directory: batch.project for batch in batches}
    stdin = {batch.display(batch.paths[0]) for batch in batches if batch.stdin}
    fix_targets = {}
    for shown, (directory, engine_path) in locations.items():
        project = projects[directory]
        # Texts read from standard input and scripts without .py are not cached.
        cached = shown not in stdin and os.path.splitext(shown)[1] == targets.SCRIPT_SUFFIX
        fix_targets[shown] = fix_command.Target(project, engine_path,
                                                rules_of[project] + declared_of[project],
                                                selection, shown in stdin, cached)
    return fix_targets


def _fix(findings, fix_targets, texts, context, incomplete, args, declared_of,
         references_of, fixed) -> int:
    """--fix, --fix-only and --diff: fix the files (those the workers have
    not fixed already), then report."""
    report = fix_command.fix_findings(
        findings, fix_targets, texts, write=not args.diff, unsafe=args.unsafe_fixes, warn=_warn,
        fixed_elsewhere=fixed)
    incomplete += report.problems
    if args.diff:
        written = _write(line for path, (old, new) in report.changed.items()
                         for line in fix_command.unified_diff(path, old, new))
        if written is output.Written.FAILED:
            return ERROR
        if report.fixed and not args.quiet:
            output.tell(f"Would fix {_count(report.fixed, 'finding')} in "
                        f"{_count(len(report.changed), 'file')}.")
        return ERROR if incomplete else (FINDINGS if report.changed or report.not_regular
                                         else CLEAN)
    if report.written and not args.no_cache:
        _record_in_cache(report.written, declared_of, _plan(args), references_of)
    remaining = reporting.in_position_order(report.unfixed if args.fix_only else report.findings)
    status = reporting.exit_status(_exit_status(remaining, incomplete), args)
    stdin = [path for path, target in fix_targets.items() if target.stdin]
    if stdin:  # the only path: its text, fixed, takes the place of the findings
        old_and_new = report.changed.get(stdin[0])
        lines = [old_and_new[1] if old_and_new else fix_command.as_bytes(texts[stdin[0]])]
        written = _write(line.decode("utf-8") for line in lines)
    else:
        written = _write(reporting.report_lines(remaining, args, context))
    if written is output.Written.FAILED:
        return ERROR
    if written is output.Written.READER_GONE:
        return status
    if (report.fixed or remaining) and not args.quiet:
        output.tell(_fix_summary(report.fixed, remaining))
    if incomplete:
        _error("not every file could be checked or fixed (see the warnings above)")
    return status


def _record_in_cache(written, declared_of, plan, references_of):
    """Check the written files again through the result cache, which records their new state."""
    plan = dataclasses.replace(plan, jobs_given=False, advance=None, fix=False)
    by_project = {}
    for target in written:
        if target.cached:
            by_project.setdefault(target.project, []).append(target)
    for project, project_targets in by_project.items():
        check_in_project(project, files=[target.engine_path for target in project_targets],
                         rules=project_targets[0].rules, selection=project_targets[0].selection,
                         engine=checking.ScaledEngine(
                             dataclasses.replace(plan, plugin_references=references_of[project]),
                             project.directory, declared_of[project]))


def _fix_summary(fixed, remaining) -> str:
    files = len({finding.file_path for finding in remaining})
    left = (f"{_count(len(remaining), 'finding')} in {_count(files, 'file')} remain"
            if remaining else "none remain")
    return f"Fixed {_count(fixed, 'finding')}; {left}."


def _add_noqa(findings, fix_targets, incomplete, args) -> int:
    def allows_noqa(target, code):
        rule = next((rule for rule in target.rules if rule.code == code), None)
        return rule is not None and getattr(rule, "allow_noqa", False) is True

    added, changed, problems = fix_command.add_noqa_comments(findings, fix_targets, allows_noqa,
                                                             warn=_warn)
    if added and not args.quiet:
        output.tell(f"Added {_count(added, 'noqa comment')} to {_count(changed, 'file')}.")
    if incomplete or problems:
        _error("not every file could be checked or changed (see the warnings above)")
        return ERROR
    return CLEAN


def _test_rules(paths, args) -> int:
    try:
        plugin_rules = load_plugin_rules(args.plugin)
    except PluginError as error:
        _report_failure(error.__cause__ or error, str(error), args.debug)
        return ERROR
    projects = dict.fromkeys(find_project(path, args.config) for path in paths)
    faults = []
    try:
        rules = rule_testing.plugin_rules_under_test(plugin_rules)
        for project in projects:
            origin = _shown_path(project.config_file) if project.config_file else ""
            declared, project_faults = project_rules(project, _shown_path)
            faults += map(str, project_faults)
            rules += rule_testing.declared_rules_under_test(origin, declared)
    except rule_tests.ExampleError as error:
        faults.append(str(error))
    for fault in dict.fromkeys(faults):
        _error(fault)
    if faults:
        return ERROR
    return rule_testing.run(rules, args.quiet)


def _find(batches, found, args, unusable) -> int:
    option = "--find" if args.find is not None else "--find-query"
    if args.find is not None and args.find_query is not None:
        _error("--find and --find-query cannot be given together")
        return ERROR
    if args.output_format not in ("text", "json"):
        _error(f"{option} prints text or json, not {args.output_format}")
        return ERROR
    try:
        search = (find.pattern_search(args.find) if args.find is not None
                  else find.query_search(args.find_query))
    except find.SearchError as error:
        _error(f"{option}: {error}")
        return ERROR
    plan = dataclasses.replace(_plan(args), use_cache=False, fix=False)
    try:
        projects = dict.fromkeys(batch.project for batch in batches)
        outcome, texts, _, unreadable = _check(
            batches, found, {project: [] for project in projects},
            {project: [search.rule] for project in projects}, find.SearchSelection(), plan,
            {project: () for project in projects})
    except RunFailed as failure:
        _error(str(failure))
        return ERROR
    matches = search.matches(outcome.findings, texts)
    lines = (find.json_lines if args.output_format == "json" else find.text_lines)(matches)
    if _write(lines) is output.Written.FAILED:
        return ERROR
    if outcome.incomplete_checks + len(unreadable) + unusable:
        _error("not every file could be searched (see the warnings above)")
        return ERROR
    return CLEAN if matches else FINDINGS


def _print_tree(path, all_tokens) -> int:
    try:
        if path == STDIN_ARGUMENT:
            listing = list_tree(_read_stdin(), "standard input", all_tokens)
        else:
            listing = list_file_tree(path, all_tokens)
    except ValueError as error:
        _error(str(error))
        return ERROR
    written = _write(listing.splitlines(keepends=True))
    return ERROR if written is output.Written.FAILED else CLEAN


def _usage_problem(args, paths):
    if args.all:
        return "--all is given without --print-tree"
    if paths.count(STDIN_ARGUMENT) > 1:
        return "- (standard input) is given more than once"
    if args.stdin_filename is not None and STDIN_ARGUMENT not in paths:
        return "--stdin-filename is given without - (standard input) among the paths"
    return None


def _batches(paths, args) -> list:
    batches = []
    finder = ProjectFinder()
    for argument in paths:
        stdin = argument == STDIN_ARGUMENT
        path = (args.stdin_filename or STDIN_NAME) if stdin else argument
        project = find_project(path, args.config)
        relative = project.relative(path)
        if args.force_exclude and not os.path.isdir(path) and force_excluded(
                project, relative, finder, nested=args.config is None):
            continue
        batch = _Batch(project, os.path.isabs(path), [relative], stdin)
        if batches and batches[-1].joins(batch):
            batches[-1].paths += batch.paths
        else:
            batches.append(batch)
    return batches


def _jobs(text) -> int:
    try:
        jobs = int(text)
    except ValueError:
        jobs = 0
    if jobs < 1:
        raise argparse.ArgumentTypeError(f"expected a positive number of jobs, not {text!r}")
    return jobs


def _shard(text):
    number, slash, count = text.partition("/")
    try:
        shard = int(number), int(count)
    except ValueError:
        shard = None
    if not slash or shard is None or not 1 <= shard[0] <= shard[1]:
        raise argparse.ArgumentTypeError(f"expected K/N with 1 <= K <= N, not {text!r}")
    return shard


def _plan(args) -> checking.Plan:
    # Made absolute here: the engine runs from each project's directory.
    cache_dir = args.cache_dir or os.environ.get(cache.ENVIRONMENT_VARIABLE)
    cache_dir = os.path.abspath(cache_dir) if cache_dir else None
    cpus = os.process_cpu_count() or 1
    return checking.Plan(jobs=min(args.jobs or cpus, cpus),
                         jobs_given=args.jobs is not None, shard=args.shard,
                         use_cache=not args.no_cache, cache_dir=cache_dir,
                         plugin_references=tuple(args.plugin),
                         fix=bool(args.fix or args.fix_only or args.diff),
                         unsafe_fixes=args.unsafe_fixes)


def _declared_rules(batches, plan) -> tuple[dict, list]:
    """{project: its declared query rules}, for the projects of the batches in
    order, and the fault of each rule table that cannot apply, one line each.

    The result cache knows which sets of rules compiled before: those are
    compiled only when a file is checked with them.
    """
    declared, faults = {}, []
    for project in dict.fromkeys(batch.project for batch in batches):
        compiled_before = None
        if plan.use_cache:
            directory = cache.cache_directory(project.directory, plan.cache_dir)
            compiled_before = cache.CompiledRules(directory)
        declared[project], project_faults = project_rules(project, _shown_path, compiled_before)
        faults += map(str, project_faults)
    return declared, faults


def _discover(batches, args):
    """(the batches, each split into runs of files of one nearest project;
    per batch, the files found, project-relative (None for standard input);
    the warning of each path that the search had to pass over).

    Files are found before anything is checked, so that the configurations
    of nested projects are known first and the indicator knows the total;
    the engine takes found files as they are, so nothing is searched twice.
    """
    finder = ProjectFinder()
    runs, found, passed_over = [], [], []
    for batch in batches:
        if batch.stdin:
            runs.append(batch)
            found.append(None)
            continue
        parts = []
        # Scripts, pipes and devices named are read by the command, never searched.
        named = set(targets.scripts(batch.project.directory, batch.paths))
        for path in batch.paths:
            if path in named:
                continue
            files, skipped = discovered(batch.project, [path])
            for skipped_path, reason in skipped:
                passed_over.append(
                    f"cannot check {targets.shown(batch.display(skipped_path))}: its {reason}")
                _warn(passed_over[-1])
            # A file named on the command line is checked whatever the
            # exclusions say, unless --force-exclude asks otherwise.
            searched = os.path.isdir(os.path.join(batch.project.directory, path))
            parts += split_by_project(batch.project, files, finder, nested=args.config is None,
                                      links=searched or args.force_exclude)
        # The arguments go with a run of their own project, which checks the
        # scripts named among them.
        if not any(project == batch.project for project, _ in parts):
            parts.insert(0, (batch.project, []))
        arguments = batch.paths
        for project, files in parts:
            given = arguments if project == batch.project else []
            if given:
                arguments = []
            run = _Batch(project, batch.absolute, list(given))
            if runs and runs[-1].joins(run):
                # Consecutive files of one project stay one engine run.
                runs[-1].paths += run.paths
                found[-1] += files
            else:
                runs.append(run)
                found.append(list(files))
    return runs, found, passed_over


@dataclasses.dataclass
class _Found:
    """What a run checks of one batch, found before any file is checked."""

    files: list | None  # project-relative; None for standard input
    statuses: dict  # {file: os.stat_result} of some of the files
    scripts: list  # paths named that are checked as text read here

    def count(self) -> int:
        return 1 if self.files is None else len(self.files) + len(self.scripts)


def _to_check(batches, found, shard) -> list:
    """(batch, what the run checks of it) for each batch, given the files
    found for it: each file once, and only those of the shard. A batch of
    standard input outside the shard is left out."""
    found, statuses = targets.once_each([batch.project.directory for batch in batches], found)
    kept = []
    for batch, files, known in zip(batches, found, statuses):
        if files is None:
            if _in_shard(batch.paths[0], shard):
                kept.append((batch, _Found(None, known, [])))
            continue
        scripts = [name for name in targets.scripts(batch.project.directory, batch.paths)
                   if _in_shard(name, shard)]
        files = [path for path in files if _in_shard(path, shard)]
        kept.append((batch, _Found(files, known, scripts)))
    return kept


def _in_shard(path, shard) -> bool:
    return shard is None or checking.in_shard(path, *shard)


def _check(batches, found, rules_of, declared_of, selection, plan, references_of, fixed=None):
    """Check every batch in order, with the files found for it; the outcome
    names paths as the user would. With plan.fix, `fixed` receives the
    FileFix of each file a worker fixed, by its shown path.

    Each batch runs the plugin rules, then its project's query rules.
    """
    findings, warnings, paths, texts, locations = [], [], [], {}, {}
    unreadable = []
    # Found first, so that the indicator knows the total; the engine takes
    # found files as they are, so nothing is searched twice.
    found = _to_check(batches, found, plan.shard)
    total = sum(batch_found.count() for _, batch_found in found)
    progress = Progress(sys.stderr)
    try:
        for batch, batch_found in found:
            names = {}  # the name a text is checked under: the name given
            rules = rules_of[batch.project]
            if batch_found.files is None:
                [name] = batch.paths
                text = _read_stdin()
                texts[batch.display(name)] = text
                outcome = check_in_project(batch.project, texts={name: text},
                                           rules=rules + declared_of[batch.project],
                                           selection=selection)
            else:
                scripts, unreadable_scripts = _script_texts(batch, batch_found.scripts)
                unreadable += unreadable_scripts
                names = {name + targets.SCRIPT_SUFFIX: name for name in scripts}
                texts.update((batch.display(name), text) for name, text in scripts.items())
                done_before = len(paths)
                plan.advance = lambda done: progress.advance(done_before + done, total)
                known = batch_found.statuses
                engine = checking.ScaledEngine(
                    dataclasses.replace(plan, plugin_references=references_of[batch.project]),
                    batch.project.directory, declared_of[batch.project], known)
                outcome = check_in_project(
                    batch.project, files=batch_found.files,
                    texts={name + targets.SCRIPT_SUFFIX: text for name, text in scripts.items()},
                    rules=rules + declared_of[batch.project], selection=selection,
                    statuses=known, engine=engine)
            display = functools.cache(lambda path, batch=batch, names=names:
                                      batch.display(names.get(path, path)))
            if fixed is not None and batch_found.files is not None:
                fixed.update((display(path), fix) for path, fix in engine.fixed.items())
            for path in outcome.paths:
                locations[display(path)] = (batch.project.directory, path)
            outcome = relabel(outcome, display)
            progress.clear()
            _show_warnings(outcome.warnings, shown=warnings)
            findings += outcome.findings
            paths += outcome.paths
            progress.advance(len(paths), total)
    finally:
        progress.finish()
    return Outcome(findings, warnings, paths), texts, locations, unreadable


def _script_texts(batch, scripts):
    """({path: text} of the scripts, the warning of each that could not be read)."""
    texts, unreadable = {}, []
    for name in scripts:
        try:
            texts[name] = (batch.project.directory / name).read_bytes()
        except OSError as error:
            unreadable.append(f"cannot check {batch.display(name)}: {error.strerror}")
            _warn(unreadable[-1])
    return texts, unreadable


def _show_warnings(lines, shown):
    """Write the engine's warnings; one about the run as a whole only once."""
    for line in lines:
        if line.startswith(RUN_WARNING) and line in shown:
            continue
        shown.append(line)
        output.tell(line)


def _read_stdin() -> bytes:
    return sys.stdin.buffer.read() if sys.stdin is not None else b""


def _show_files(batches, found, shard, problems) -> int:
    """List what the same command would check, once each, with its warnings
    and exit status."""
    listed = []
    for batch, batch_found in _to_check(batches, found, shard):
        files = batch.paths if batch_found.files is None else batch_found.files
        listed += map(batch.display, files + batch_found.scripts)
    written = _write(f"{targets.shown(path)}\n" for path in listed)
    if written is output.Written.FAILED:
        return ERROR
    return ERROR if problems else CLEAN


def _codes_run(batches, rules_of, declared, selection) -> dict:
    """{project: the codes of the rules that run on some of its files}."""
    codes = {}
    for project in dict.fromkeys(batch.project for batch in batches):
        section = effective_section(project, selection)
        candidates = [*BUILTIN_RULES, *(str(rule.code) for rule in rules_of[project]),
                      *(str(rule.code) for rule in declared[project])]
        codes[project] = {code for code in candidates if rule_runs(section, code)}
    return codes


def _rules_run(batches, rules_of, declared, selection):
    """The built-in and plugin rules that run on some file of some batch, each code once."""
    running = {}
    for project in dict.fromkeys(batch.project for batch in batches):
        section = effective_section(project, selection)
        candidates = [RuleInfo(code, text) for code, text in BUILTIN_RULES.items()]
        candidates += [describe_rule(rule) for rule in rules_of[project]]
        candidates += [describe_rule(rule.rule, rule.description) for rule in declared[project]]
        for rule in candidates:
            if rule.code not in running and rule_runs(section, rule.code):
                running[rule.code] = rule
    return list(running.values())


def _explain(code, rules, debug) -> int:
    try:
        lines = reporting.explain_lines(code, rules)
    except Exception as error:  # a plugin rule's explain() failed
        _report_failure(error, f"--explain {code}: {one_line(error)}", debug)
        return ERROR
    if lines is None:
        _error(f"--explain: no rule has the code {code}")
        return ERROR
    return ERROR if _write(lines) is output.Written.FAILED else CLEAN


def _exit_status(findings, incomplete_checks) -> int:
    if incomplete_checks:
        return ERROR
    return FINDINGS if findings else CLEAN


def _report_failure(error, message, debug):
    if debug:
        traceback.print_exception(error)
    _error(message)


def _path_problem(paths, config_path):
    for path in paths:
        if path != STDIN_ARGUMENT and not os.path.exists(path):
            return f"no such file or directory: {path}"
    if config_path is None:
        return None
    if not configfile.config_file(config_path).is_file():
        return (f"--config: {config_path} is neither a {configfile.FILE_NAME} "
                "nor a directory that holds one")
    return None


def _plugin_references(batches, given) -> dict:
    """{project: the plugin references of the command line, then those of
    the project's `plugins`}; each directory of its `plugin-paths` goes on
    the import path (and so on that of the workers)."""
    references = {}
    for project in dict.fromkeys(batch.project for batch in batches):
        section = whole_section(project)
        for directory in reversed(section.get(inheritance.PLUGIN_PATHS_KEY, [])):
            path = os.path.join(project.directory, directory)
            if not os.path.isdir(path):
                raise PluginError(f"{_shown_path(project.config_file)}: "
                                  f"`{inheritance.PLUGIN_PATHS_KEY}`: {directory} is not a "
                                  "directory")
            if path not in sys.path:
                sys.path.insert(0, path)
        references[project] = tuple(dict.fromkeys(
            [*given, *section.get(inheritance.PLUGINS_KEY, [])]))
    return references


def _each_once(rules, first):
    """The rules of `first`, then the others not among them."""
    return list({id(rule): rule for rule in [*first, *rules]}.values())


@dataclasses.dataclass
class _Adopted:
    reported: list  # the findings to report
    suppressed: list  # the findings that the suppressions files let through
    failed: bool  # whether a suppression in strict mode is looser than the findings


def _suppressions(args, batches, outcome, locations, incomplete, codes_run) -> _Adopted:
    """Apply (or write, as the options ask) each project's suppressions file
    to the findings of the files it checked; `codes_run` holds the codes of
    the rules that ran, per project: only their counts can be lowered."""
    if args.no_suppressions:
        return _Adopted(outcome.findings, [], False)
    reported = {id(finding) for finding in outcome.findings}
    suppressed, failed = [], False
    projects = {batch.project.directory: batch.project for batch in batches}
    checked = {directory: set() for directory in projects}
    for display in outcome.paths:
        directory, path = locations.get(display, (None, None))
        if directory in checked:
            checked[directory].add(os.path.normpath(path))
    # A file with a syntax error was not checked by the other rules.
    broken = {locations.get(finding.file_path) for finding in outcome.findings
              if finding.code == syntax.CODE}
    for directory, project in projects.items():
        def located(display, directory=directory):
            where = locations.get(display)
            return os.path.normpath(where[1]) if where and where[0] == directory else None

        def exists(path, directory=directory):
            return os.path.isfile(os.path.join(directory, path))

        ran = codes_run[project].__contains__
        files = checked[directory] - {os.path.normpath(path) for where, path in
                                      filter(None, broken) if where == directory}
        findings = [finding for finding in outcome.findings if located(finding.file_path)]
        path = directory / suppressions.FILE_NAME
        shown = _shown_path(path)
        counts = suppressions.read(path, shown)
        writing = args.suppress_all or args.suppress or args.prune_suppressions
        if writing and incomplete:
            raise suppressions.SuppressionsError(
                f"{shown} is left as it was: not every file could be checked")
        if writing:
            found = suppressions.found_counts(findings, located)
            if args.prune_suppressions:
                counts = suppressions.pruned(counts, found, files, exists, ran)
            else:
                counts = suppressions.recorded(counts, found, files, exists, ran, args.suppress)
            suppressions.write(path, shown, counts)
        if not counts:
            continue
        batch = _Batch(project, False, [])
        verdict = suppressions.judge(findings, counts, located, files,
                                     lambda file, batch=batch: batch.display(file), exists, ran)
        reported -= {id(finding) for finding in verdict.suppressed}
        suppressed += verdict.suppressed
        for count in verdict.exceeded:
            _warn(f"{count.path}: {_count(count.found, count.code + ' finding')} where "
                  f"{shown} suppresses {count.allowed}: all are reported")
        strict = whole_section(project).get(suppressions.STRICT_KEY) is True
        if verdict.prunable and not incomplete:
            for count in verdict.prunable:
                (_error if strict else _warn)(
                    f"{count.path}: {_count(count.found, count.code + ' finding')} where {shown} "
                    f"suppresses {count.allowed}: the suppressions can be tightened "
                    "(--prune-suppressions)")
            failed = failed or strict
    return _Adopted([finding for finding in outcome.findings if id(finding) in reported],
                    suppressed, failed)


def _config_mistakes(batches, read) -> bool:
    """Name, one line each, what the configuration files of the batches'
    projects that are not in `read` (which they join) hold that cannot apply
    as written; whether there was any."""
    mistakes = []
    for project in dict.fromkeys(batch.project for batch in batches):
        path = project.config_file
        if path is None or path in read:
            continue
        read.add(path)
        exclude = configured_section(project).get(configfile.EXCLUDE_KEY, [])
        mistakes += configfile.mistakes(path, _shown_path(path), exclude)
        if configfile.problem_with(path) is None:
            mistakes += _inherited_mistakes(project, exclude)
    for mistake in dict.fromkeys(mistakes):
        _error(mistake)
    return bool(mistakes)


def _inherited_mistakes(project, exclude) -> list:
    """What keeps the files the project's configuration extends from
    applying, and what the engine would skip of the configuration they make
    together (a pattern that only `extend-per-file-ignores` adds)."""
    shown = _shown_path(project.config_file)
    mistakes = inheritance.chain_mistakes(project.config_file, _shown_path)
    if mistakes or not inherits(project):
        return mistakes
    with effective_config(project) as path:
        return configfile.mistakes(pathlib.Path(path), shown, exclude)


def _rule_code_mistakes(rules, rules_of, declared_of, args) -> bool:
    """Name the rule codes that more than one rule has and the codes of the
    selection that name no rule (see rule_codes); whether there was any."""
    options = {option: getattr(args, option[2:].replace("-", "_")) or ()
               for option in ("--select", "--ignore", "--extend-select", "--extend-ignore")}
    errors, warnings = rule_codes.run_problems(
        BUILTIN_RULES, rules, rules_of, declared_of, options, _shown_path)
    for warning in warnings:
        _warn(warning)
    for error in errors:
        _error(error)
    return bool(errors)


def _shown_path(path) -> str:
    """The path relative to the current directory if it is below it, else absolute."""
    relative = os.path.relpath(path)
    return str(path) if relative.startswith("..") else relative


def _summary(findings, suppressed=0) -> str:
    files = len({finding.file_path for finding in findings})
    if not findings:
        return f"{_count(suppressed, 'finding')} suppressed."
    found = f"Found {_count(len(findings), 'finding')} in {_count(files, 'file')}"
    return f"{found} ({suppressed} suppressed)." if suppressed else f"{found}."


def _count(number, noun) -> str:
    return f"{number} {noun}" if number == 1 else f"{number} {noun}s"


def _write(lines) -> output.Written:
    """Write to standard output; a failure to (a full disk) is one line."""
    written, problem = output.write_output(lines)
    if written is output.Written.FAILED:
        _error(f"cannot write the output: {problem}")
    return written


def _error(message):
    output.tell(f"{PROGRAM}: error: {message}")


def _warn_about_each(problems):
    for problem in problems:
        _warn(problem)


def _warn(message):
    output.tell(f"{PROGRAM}: warning: {message}")
