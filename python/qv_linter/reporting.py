"""The command's options about what it reports: format, colour, statistics, exit status."""

import collections
import functools
import json
import os
import sys

from qv_linter import explain
from qv_linter.formats import FORMATS, HUMAN_FORMATS
from qv_linter.output import escape_controls

# The formats in which --statistics is JSON too.
JSON_STATISTICS = {"json": "list", "json-lines": "lines"}

COLOR_MODES = ("auto", "always", "never")

COLUMN_HELP = "columns are 1-based byte offsets into the UTF-8 text of the line"

HELP_SECTION = """\
output formats:
  text        path:line:column: CODE message (the default)
  full        the same, then the source line with a caret under the column
  json        a list of objects with file_path, line, col, code and message
  json-lines  one such object per line
  sarif       a SARIF 2.1.0 log (columns in UTF-16 code units)
  junit       JUnit XML, one failing test case per finding
  gitlab      a GitLab code-quality report
  github      GitHub Actions annotations
  pylint      path:line: [CODE] message
  Columns, where a format does not say otherwise, are 1-based byte offsets
  into the UTF-8 line. Formats other than text and full write UTF-8 whatever
  the locale."""


def add_options(parser):
    parser.add_argument(
        "--output-format", choices=list(FORMATS), default="text", metavar="FORMAT",
        help=f"how findings are printed: {', '.join(FORMATS)} (default: text)")
    parser.add_argument(
        "--color", choices=COLOR_MODES, default="auto",
        help="colour in the full format: auto (on a terminal, unless NO_COLOR is set "
             "or FORCE_COLOR asks for it anyway), always or never (default: auto)")
    parser.add_argument(
        "--statistics", action="store_true",
        help="instead of the findings, print how many there are of each code (a JSON "
             "list of code, count and message with --output-format json)")
    parser.add_argument(
        "--exit-zero", action="store_true",
        help="exit 0 even when there are findings (errors still exit 2)")
    parser.add_argument(
        "--explain", metavar="CODE",
        help="print what the rule with this code checks and why, then exit")


def use_color(mode: str, stream=None, environ=None) -> bool:
    if mode != "auto":
        return mode == "always"
    environ = os.environ if environ is None else environ
    if environ.get("NO_COLOR"):
        return False
    if environ.get("FORCE_COLOR", "0") not in ("", "0"):
        return True
    stream = sys.stdout if stream is None else stream
    return _is_terminal(stream) and environ.get("TERM") != "dumb"


def _is_terminal(stream) -> bool:
    try:
        return stream is not None and stream.isatty()
    except (OSError, ValueError):
        return False


def report_lines(findings, args, context):
    """What goes to standard output; sets its encoding for the format first."""
    json_statistics = args.statistics and args.output_format in JSON_STATISTICS
    _set_stdout_encoding(human=not json_statistics and (
        args.statistics or args.output_format in HUMAN_FORMATS))
    if json_statistics:
        return statistics_as_json(findings, JSON_STATISTICS[args.output_format])
    if args.statistics:
        return statistics(findings)
    formatter = FORMATS[args.output_format]
    if args.output_format == "full":
        formatter = functools.partial(formatter, color=use_color(args.color))
    return formatter(findings, context)


def _set_stdout_encoding(human: bool):
    if sys.stdout is None or not hasattr(sys.stdout, "reconfigure"):
        return
    if human:
        # What the terminal cannot show is escaped rather than fatal.
        sys.stdout.reconfigure(errors="backslashreplace")
    else:
        # Programs read these; a lone surrogate from a plugin cannot be UTF-8.
        sys.stdout.reconfigure(encoding="utf-8", errors="replace")


def statistics(findings) -> list[str]:
    """One line per code: count, code and message, most frequent first."""
    counted = _counted(findings)
    count_width = len(str(counted[0][1])) if counted else 0
    code_width = max((len(code) for code, _, _ in counted), default=0)
    return [escape_controls(f"{count:>{count_width}}  {code:<{code_width}}  {message}") + "\n"
            for code, count, message in counted]


def statistics_as_json(findings, layout) -> list[str]:
    """The statistics as JSON objects with code, count and message: a list,
    or with layout "lines" one object per line."""
    records = [{"code": code, "count": count, "message": message}
               for code, count, message in _counted(findings)]
    if layout == "lines":
        return [json.dumps(record, ensure_ascii=False) + "\n" for record in records]
    return (json.dumps(records, indent=2, ensure_ascii=False) + "\n").splitlines(keepends=True)


def _counted(findings) -> list[tuple]:
    """(code, count, its first finding's message) per code, most frequent first."""
    counts = collections.Counter(finding.code for finding in findings)
    messages = {}
    for finding in findings:
        messages.setdefault(finding.code, finding.message)
    ordered = sorted(counts.items(), key=lambda item: (-item[1], item[0]))
    return [(code, count, messages[code]) for code, count in ordered]


def in_position_order(findings) -> list:
    """The findings with those of each file in order of position (line,
    column, code), each file where its first finding came; ties keep their
    order."""
    first = {}
    for finding in findings:
        first.setdefault(finding.file_path, len(first))
    return sorted(findings, key=lambda finding: (
        first[finding.file_path], finding.line, finding.col, finding.code))


def exit_status(status: int, args) -> int:
    """--exit-zero turns findings into success; errors stay errors."""
    return 0 if args.exit_zero and status == 1 else status


def explain_lines(code: str, plugin_rules) -> list[str] | None:
    text = explain.explanation(code, plugin_rules)
    if text is None:
        return None
    _set_stdout_encoding(human=True)
    return [text.rstrip("\n") + "\n"]
