"""Formats of one line per finding, and the JSON ones."""

import json

from qv_linter.output import escape_controls

FIELDS = ("file_path", "line", "col", "code", "message")


def as_text(findings, context=None):
    # Escaped, so that a hostile path or message can neither act on the
    # terminal nor pass for a finding of its own.
    return (f"{escape_controls(str(finding))}\n" for finding in findings)


def as_pylint(findings, context=None):
    return (escape_controls(f"{finding.file_path}:{finding.line}: [{finding.code}] "
                            f"{finding.message}") + "\n"
            for finding in findings)


def _record(finding) -> dict:
    return {field: getattr(finding, field) for field in FIELDS}


def as_json(findings, context=None):
    records = [_record(finding) for finding in findings]
    return (json.dumps(records, indent=2, ensure_ascii=False) + "\n").splitlines(keepends=True)


def as_json_lines(findings, context=None):
    return (json.dumps(_record(finding), ensure_ascii=False) + "\n" for finding in findings)


def as_github(findings, context):
    """Workflow commands that make a CI run annotate the offending lines;
    GitHub resolves their paths against the repository's root."""
    return (
        f"::error file={_escape_property(context.repository_path(finding.file_path)[1])},"
        f"line={finding.line},col={finding.col}::"
        f"{_escape_data(f'{finding.code} {finding.message}')}\n"
        for finding in findings
    )


def _escape_data(text: str) -> str:
    # "%" first, so that the escapes added after it stay intact.
    return text.replace("%", "%25").replace("\r", "%0D").replace("\n", "%0A")


def _escape_property(text: str) -> str:
    return _escape_data(text).replace(":", "%3A").replace(",", "%2C")
