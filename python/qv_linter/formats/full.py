"""The full format: each finding with its source line and a caret under it."""

from qv_linter.formats.columns import cell_offset, shown_line
from qv_linter.output import escape_controls

BOLD, RED, BLUE, RESET = "\033[1m", "\033[31m", "\033[34m", "\033[0m"


def as_full(findings, context, color=False):
    paint = _painter(color)
    for finding in findings:
        yield (f"{paint(BOLD, escape_controls(finding.file_path))}:{finding.line}:{finding.col}: "
               f"{paint(BOLD + RED, escape_controls(finding.code))} "
               f"{escape_controls(finding.message)}\n")
        text = context.line_text(finding.file_path, finding.line)
        if text is not None:
            yield from _excerpt(finding, text, paint)
        yield "\n"


def _excerpt(finding, text, paint):
    number = str(finding.line)
    gutter = " " * len(number)
    indent = " " * cell_offset(text, finding.col)
    yield f"{paint(BLUE, f'{number} |')} {shown_line(text)}\n"
    yield f"{paint(BLUE, f'{gutter} |')} {indent}{paint(BOLD + RED, '^')}\n"


def _painter(color: bool):
    if not color:
        return lambda style, text: text
    return lambda style, text: f"{style}{text}{RESET}"
