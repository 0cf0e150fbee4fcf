"""The qv-lint command."""

import argparse
import importlib.metadata
import os
import sys
import traceback

from qv_linter import configfile
from qv_linter.formats import FORMATS
from qv_linter.plugins import ENTRY_POINT_GROUP, PluginError, load_plugin_rules, one_line
from qv_linter.query_rules import QueryRuleError, load_query_rules
from qv_linter.runner import INTERRUPTED, run_engine

PROGRAM = "qv-lint"

CLEAN, FINDINGS, ERROR = 0, 1, 2

EPILOG = f"""\
configuration:
  qv-lint reads the table [tool.qv-lint] of pyproject.toml (in the current
  directory, or the one --config names); [tool.qv-linter] is read when
  [tool.qv-lint] is absent. Its keys:

    select            rule codes to run; "QV*" ends in a wildcard, "*" is
                      every code; empty or absent: every rule
    ignore            rule codes never to run; these win over select
    exclude           glob patterns of paths to skip below each directory
                      given; absent: .venv, __pycache__, *.egg-info and .git
    per-file-ignores  a table from a glob pattern of file paths to the rule
                      codes that do not run on the files it matches
    rules.CODE        a query rule: query, message, and optionally
                      description, test-only, allow-noqa, inside,
                      not-inside, has, not-has (see the README)

  example:
    [tool.qv-lint]
    ignore = ["QV002"]
    exclude = ["build/**", "*/migrations/*"]
    per-file-ignores = {{ "scripts/*" = ["QV001"] }}

plugin rules:
  Rules of installed packages are found through the entry-point group
  {ENTRY_POINT_GROUP}; --plugin adds more. A name that refers to a class
  is instantiated without arguments.

exit status:
  0 no findings, 1 findings, 2 a usage error, an unusable plugin or
  configuration path, a failure of the engine, or a file that could not
  be checked; 130 interrupted."""


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Lint Python source code.",
        epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument(
        "paths", nargs="*", metavar="PATH",
        help="files and directories to lint (default: the current directory)")
    parser.add_argument(
        "--config", metavar="PATH",
        help="the pyproject.toml to read, or the directory holding it "
             "(default: the current directory)")
    parser.add_argument(
        "--plugin", action="append", default=[], metavar="MODULE:NAME",
        help="also run this plugin rule (a rule object or a class); repeatable")
    parser.add_argument(
        "--output-format", choices=sorted(FORMATS), default="text",
        help="how findings are printed (default: text)")
    parser.add_argument(
        "-q", "--quiet", action="store_true",
        help="do not print the summary on standard error")
    parser.add_argument(
        "--debug", action="store_true",
        help="show the traceback when the run fails")
    parser.add_argument("--version", action="version", version=f"%(prog)s {_version()}")
    return parser


def main(argv=None) -> int:
    try:
        return _run(build_parser().parse_args(argv))
    except KeyboardInterrupt:
        return INTERRUPTED


def _run(args) -> int:
    paths = args.paths or ["."]
    problem = _path_problem(paths, args.config)
    if problem:
        _error(problem)
        return ERROR
    _warn_about_config(args.config)
    try:
        rules = load_plugin_rules(args.plugin)
    except PluginError as error:
        _report_failure(error.__cause__ or error, str(error), args.debug)
        return ERROR
    try:
        rules += [declared.rule for declared in load_query_rules(args.config)]
    except QueryRuleError as error:
        _error(str(error))
        return ERROR

    try:
        outcome = run_engine(paths, rules, args.config)
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as error:  # the engine's InternalError is no Exception
        _report_failure(error, one_line(error), args.debug)
        return ERROR

    status = _exit_status(outcome)
    if not _print(FORMATS[args.output_format](outcome.findings)):
        return status
    if outcome.findings and not args.quiet:
        print(_summary(outcome.findings), file=sys.stderr)
    if outcome.incomplete_checks:
        _error("not every file could be checked (see the warnings above)")
    return status


def _exit_status(outcome) -> int:
    if outcome.incomplete_checks:
        return ERROR
    return FINDINGS if outcome.findings else CLEAN


def _report_failure(error, message, debug):
    if debug:
        traceback.print_exception(error)
    _error(message)


def _path_problem(paths, config_path):
    for path in paths:
        if not os.path.exists(path):
            return f"no such file or directory: {path}"
    if config_path is None:
        return None
    if not configfile.config_file(config_path).is_file():
        return (f"--config: {config_path} is neither a {configfile.FILE_NAME} "
                "nor a directory that holds one")
    return None


def _warn_about_config(config_path):
    path = configfile.config_file(config_path)
    problem = configfile.problem_with(path)
    if problem:
        print(f"{PROGRAM}: warning: {path} {problem}; the default configuration applies",
              file=sys.stderr)


def _summary(findings) -> str:
    files = len({finding.file_path for finding in findings})
    return f"Found {_count(len(findings), 'finding')} in {_count(files, 'file')}."


def _count(number, noun) -> str:
    return f"{number} {noun}" if number == 1 else f"{number} {noun}s"


def _print(lines) -> bool:
    """Write to standard output; False when its reader has gone away."""
    try:
        # Line by line: a single large write that the reader cuts short
        # reports success for the part written, and the loss goes unnoticed.
        for line in lines:
            sys.stdout.write(line)
        sys.stdout.flush()
    except BrokenPipeError:
        # Python flushes stdout once more at exit; point it at devnull so that
        # this last flush does not fail too.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return False
    return True


def _error(message):
    print(f"{PROGRAM}: error: {message}", file=sys.stderr)


def _version() -> str:
    try:
        return importlib.metadata.version("qv-linter")
    except importlib.metadata.PackageNotFoundError:
        return "unknown"
