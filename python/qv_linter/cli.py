"""The qv-lint command."""

import argparse
import dataclasses
import functools
import os
import re
import sys
import traceback

from qv_linter import _native, cache, checking, configfile, output, reporting, syntax, targets
from qv_linter.parallel import RunFailed
from qv_linter.plugins import ENTRY_POINT_GROUP, PluginError, load_plugin_rules, one_line
from qv_linter.progress import Progress
from qv_linter.project import (
    Project, Selection, check_in_project, discovered, effective_section, files_to_check,
    find_project, relabel, rule_runs)
from qv_linter.report_context import BUILTIN_RULES, ReportContext, RuleInfo, describe_rule
from qv_linter.query_rules import QueryRuleError, project_rules
from qv_linter.runner import INTERRUPTED, Outcome
from qv_linter.tree_listing import list_file_tree
from qv_linter.versions import package_version, version_text

PROGRAM = "qv-lint"

# The path argument that stands for standard input, and the name its text
# is checked under unless --stdin-filename gives one.
STDIN_ARGUMENT = "-"
STDIN_NAME = "stdin.py"

# The engine's warning about the run as a whole, which each engine call repeats.
RUN_WARNING = "warning: no rules are selected"

# Keys of the configuration's section that the command reads, not the engine.
COMMAND_KEYS = ("rules",)

CLEAN, FINDINGS, ERROR = 0, 1, 2

EPILOG = f"""\
projects:
  Each path belongs to the directory of the nearest pyproject.toml above it
  that holds [tool.qv-lint] or [tool.qv-linter] (or cannot be read as TOML);
  without one, to the current directory with the default configuration.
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
                      where (patterns), inside, not-inside, has, not-has
                      (see the README)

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

exit status:
  0 every file checked and nothing found, 1 findings, 2 anything else (a
  usage error, an unusable plugin or configuration path, a failure, output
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
    parser.add_argument(
        "--show-files", action="store_true",
        help="list the files a run would check, and check none")
    parser.add_argument(
        "--print-tree", metavar="FILE",
        help="print the syntax tree of FILE as query rules see it (positions as "
             "line:column, as in findings) and lint nothing")
    parser.add_argument(
        "-j", "--jobs", type=_jobs, metavar="N",
        help="check with N worker processes (default: the CPUs this process may use; "
             "a few files are checked in-process)")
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
        return _print_tree(args.print_tree)
    paths, unusable = targets.checkable(args.paths or ["."])
    _warn_about_each(unusable)
    problem = _usage_problem(args, paths) or _path_problem(paths, args.config)
    if problem:
        _error(problem)
        return ERROR
    batches = _batches(paths, args)
    _warn_about_configs(batches)
    if args.show_files:
        written = _write(f"{path}\n" for path in _files_to_show(batches))
        return ERROR if written is output.Written.FAILED else CLEAN
    try:
        rules = load_plugin_rules(args.plugin)
    except PluginError as error:
        _report_failure(error.__cause__ or error, str(error), args.debug)
        return ERROR
    try:
        declared = _declared_rules(batches)
    except QueryRuleError as error:
        _error(str(error))
        return ERROR
    if args.explain is not None:
        # The first rule with the code explains it: a plugin's, else the
        # first project's (in the order of the paths) that declares it.
        explained = rules + [rule for project_declared in declared.values()
                             for rule in project_declared]
        return _explain(args.explain, explained, args.debug)
    declared_of = {project: [declared_rule.rule for declared_rule in project_declared]
                   for project, project_declared in declared.items()}

    selection = Selection(args.select, args.ignore,
                          args.extend_select or (), args.extend_ignore or ())
    try:
        outcome, texts, locations, unreadable = _check(batches, rules, declared_of, selection, _plan(args))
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
    outcome.findings = syntax.confirmed(outcome.findings, texts)
    incomplete = outcome.incomplete_checks + len(unusable) + unreadable

    status = reporting.exit_status(_exit_status(outcome.findings, incomplete), args)
    context = ReportContext(package_version(), _rules_run(batches, rules, declared_of, selection), texts, locations)
    written = _write(reporting.report_lines(outcome.findings, args, context))
    if written is output.Written.FAILED:
        return ERROR
    if written is output.Written.READER_GONE:
        return status
    if outcome.findings and not args.quiet:
        output.tell(_summary(outcome.findings))
    if incomplete:
        _error("not every file could be checked (see the warnings above)")
    return status


def _print_tree(path) -> int:
    try:
        listing = list_file_tree(path)
    except ValueError as error:
        _error(str(error))
        return ERROR
    written = _write(listing.splitlines(keepends=True))
    return ERROR if written is output.Written.FAILED else CLEAN


def _usage_problem(args, paths):
    if paths.count(STDIN_ARGUMENT) > 1:
        return "- (standard input) is given more than once"
    if args.stdin_filename is not None and STDIN_ARGUMENT not in paths:
        return "--stdin-filename is given without - (standard input) among the paths"
    return None


def _batches(paths, args) -> list:
    batches = []
    for argument in paths:
        stdin = argument == STDIN_ARGUMENT
        path = (args.stdin_filename or STDIN_NAME) if stdin else argument
        project = find_project(path, args.config)
        batch = _Batch(project, os.path.isabs(path), [project.relative(path)], stdin)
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
    return checking.Plan(jobs=args.jobs or os.process_cpu_count() or 1,
                         jobs_given=args.jobs is not None, shard=args.shard,
                         use_cache=not args.no_cache, cache_dir=cache_dir,
                         plugin_references=tuple(args.plugin))


def _declared_rules(batches) -> dict:
    """{project: its declared query rules}, for the projects of the batches in order."""
    return {project: project_rules(project, _shown_path)
            for project in dict.fromkeys(batch.project for batch in batches)}


def _check(batches, rules, declared_of, selection, plan):
    """Check every batch in order; the outcome names paths as the user would.

    Each batch runs the plugin rules, then its project's query rules.
    """
    findings, warnings, paths, texts, locations = [], [], [], {}, {}
    # Found first, so that the indicator knows the total; the engine takes
    # found files as they are, so nothing is searched twice.
    found, unreadable = [], 0
    for batch in batches:
        if batch.stdin:
            found.append(None)
            continue
        files, skipped = discovered(batch.project, batch.paths)
        found.append(files)
        for path, reason in skipped:
            _warn(f"cannot check {targets.shown(batch.display(path))}: its {reason}")
        unreadable += len(skipped)
    found, statuses = targets.once_each([batch.project.directory for batch in batches], found)
    total = sum(1 if files is None else len(files) for files in found)
    progress = Progress(sys.stderr)
    try:
        for batch, files, known in zip(batches, found, statuses):
            names = {}  # the name a text is checked under: the name given
            if files is None:
                [name] = batch.paths
                text = _read_stdin()
                texts[batch.display(name)] = text
                outcome = check_in_project(batch.project, texts={name: text},
                                           rules=rules + declared_of[batch.project],
                                           selection=selection)
            else:
                scripts, unreadable_scripts = _script_texts(batch)
                unreadable += unreadable_scripts
                names = {name + targets.SCRIPT_SUFFIX: name for name in scripts}
                texts.update((batch.display(name), text) for name, text in scripts.items())
                done_before = len(paths)
                plan.advance = lambda done: progress.advance(done_before + done, total)
                outcome = check_in_project(
                    batch.project, files=files,
                    texts={name + targets.SCRIPT_SUFFIX: text for name, text in scripts.items()},
                    rules=rules + declared_of[batch.project], selection=selection,
                    statuses=known,
                    engine=checking.ScaledEngine(plan, batch.project.directory,
                                                 declared_of[batch.project], known))
            display = functools.cache(lambda path, batch=batch, names=names:
                                      batch.display(names.get(path, path)))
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


def _script_texts(batch):
    """({path: text} of the scripts without .py named in the batch, how many
    of them could not be read)."""
    texts, unreadable = {}, 0
    for name in targets.scripts(batch.project.directory, batch.paths):
        try:
            texts[name] = (batch.project.directory / name).read_bytes()
        except OSError as error:
            _warn(f"cannot check {batch.display(name)}: {error.strerror}")
            unreadable += 1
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


def _files_to_show(batches):
    for batch in batches:
        files = batch.paths if batch.stdin else files_to_check(batch.project, batch.paths)
        yield from map(batch.display, files)


def _rules_run(batches, rules, declared_of, selection):
    """The built-in and plugin rules that run on some file of some batch, each code once."""
    running = {}
    for project in dict.fromkeys(batch.project for batch in batches):
        section = effective_section(project, selection)
        candidates = [RuleInfo(code, text) for code, text in BUILTIN_RULES.items()]
        candidates += [describe_rule(rule) for rule in rules + declared_of[project]]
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


def _warn_about_configs(batches):
    """Say once for each configuration file in use what of it the engine
    drops (all of it, when it falls back to the defaults) or skips."""
    files = dict.fromkeys(batch.project.config_file for batch in batches)
    for path in filter(None, files):
        report = _native.config_report(str(path))
        shown = _shown_path(path)
        if report["fallback_reason"]:
            _warn(f"{shown} {report['fallback_reason']}; the default configuration applies")
        for key in report["unknown_keys"]:
            # The engine does not know the keys that only the command reads.
            if key.rpartition(" ")[2] not in COMMAND_KEYS:
                _warn(f"{shown}: unknown key {key} is ignored")
        for pattern in report["invalid_patterns"]:
            _warn(f"{shown}: invalid glob pattern \"{pattern}\" matches nothing")


def _shown_path(path) -> str:
    """The path relative to the current directory if it is below it, else absolute."""
    relative = os.path.relpath(path)
    return str(path) if relative.startswith("..") else relative


def _summary(findings) -> str:
    files = len({finding.file_path for finding in findings})
    return f"Found {_count(len(findings), 'finding')} in {_count(files, 'file')}."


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
