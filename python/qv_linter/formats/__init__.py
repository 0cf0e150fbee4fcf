"""The ways qv-lint can print its findings.

Each format is called as FORMATS[name](findings, context), with a
ReportContext, and returns an iterable of text pieces to write in order.
"""

from qv_linter.formats.full import as_full
from qv_linter.formats.gitlab import as_gitlab
from qv_linter.formats.junit import as_junit
from qv_linter.formats.plain import as_github, as_json, as_json_lines, as_pylint, as_text
from qv_linter.formats.sarif import as_sarif

FORMATS = {
    "text": as_text,
    "full": as_full,
    "json": as_json,
    "json-lines": as_json_lines,
    "sarif": as_sarif,
    "junit": as_junit,
    "gitlab": as_gitlab,
    "github": as_github,
    "pylint": as_pylint,
}

# Formats for people, written in the terminal's encoding; the others are read
# by programs and are UTF-8 whatever the locale.
HUMAN_FORMATS = frozenset({"text", "full"})
