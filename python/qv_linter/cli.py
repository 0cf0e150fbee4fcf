"""The qv-lint command."""

import argparse
import importlib.metadata
import os
import sys
import traceback

from qv_linter import _native, configfile, files, output, syntax
from qv_linter.formats import FORMATS
from qv_linter.plugins import ENTRY_POINT_GROUP, PluginError, load_plugin_rules, one_line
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
  0 every file checked and nothing found, 1 findings, 2 anything else (a
  usage error, an unusable plugin or configuration path, a failure, output
  that could not be written, or a file that was not fully checked: each is
  named on standard error); 130 interrupted."""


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
    output.guard_standard_streams()
    args = build_parser().parse_args(argv)
    try:
        return _run(args)
    except KeyboardInterrupt:
        return INTERRUPTED
    except Exception as error:  # a fault of the command: one line, not a traceback
        _report_failure(error, f"unexpected {one_line(error)}", args.debug)
        return ERROR


def _run(args) -> int:
    paths, unusable = files.checkable(args.paths or ["."])
    _warn_about_each(unusable)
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
    if (syntax_rule := syntax.syntax_error_rule()) is not None:
        rules.append(syntax_rule)

    try:
        to_check, unusable_found = files.files_to_check(paths, args.config)
        _warn_about_each(unusable_found)
        outcome = run_engine(to_check, rules, args.config)
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as error:  # the engine's InternalError is no Exception
        _report_failure(error, one_line(error), args.debug)
        return ERROR
    outcome.incomplete_checks += len(unusable) + len(unusable_found)
    outcome.findings = syntax.confirmed(outcome.findings)

    status = _exit_status(outcome)
    written, write_error = output.write_output(
        FORMATS[args.output_format](outcome.findings), args.output_format)
    if written is output.Written.FAILED:
        _error(f"cannot write the findings: {write_error}")
        return ERROR
    if written is output.Written.READER_GONE:
        return status
    if outcome.findings and not args.quiet:
        output.tell(_summary(outcome.findings))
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
    """Say what of the configuration file the engine drops or skips."""
    report = _native.config_report(config_path)
    file = configfile.config_file(config_path)
    if report["fallback_reason"]:
        _warn(f"{file}: {report['fallback_reason']}; the default configuration applies")
    for key in report["unknown_keys"]:
        _warn(f"{file}: unknown key {key} is ignored")
    for pattern in report["invalid_patterns"]:
        _warn(f"{file}: invalid glob pattern \"{pattern}\" matches nothing")


def _summary(findings) -> str:
    files = len({finding.file_path for finding in findings})
    return f"Found {_count(len(findings), 'finding')} in {_count(files, 'file')}."


def _count(number, noun) -> str:
    return f"{number} {noun}" if number == 1 else f"{number} {noun}s"


def _error(message):
    output.tell(f"{PROGRAM}: error: {message}")


def _warn_about_each(problems):
    for problem in problems:
        _warn(problem)


def _warn(message):
    output.tell(f"{PROGRAM}: warning: {message}")


def _version() -> str:
    try:
        return importlib.metadata.version("qv-linter")
    except importlib.metadata.PackageNotFoundError:
        return "unknown"
