"""GitLab's code-quality report."""

import collections
import hashlib
import json


def as_gitlab(findings, context):
    occurrences = collections.Counter()
    issues = []
    for finding in findings:
        text = context.line_text(finding.file_path, finding.line)
        _, project_path = context.location(finding.file_path)
        identity = (project_path, finding.code, finding.message, text)
        occurrences[identity] += 1
        issues.append({
            "description": f"{finding.code} {finding.message}",
            "check_name": finding.code,
            "fingerprint": _fingerprint(identity, occurrences[identity]),
            "severity": "major",
            # GitLab matches the path against the repository's files.
            "location": {"path": context.repository_path(finding.file_path)[1],
                         "lines": {"begin": finding.line}},
        })
    return [json.dumps(issues, indent=2, ensure_ascii=False) + "\n"]


def _fingerprint(identity, occurrence) -> str:
    """Stable while the path, code, message and line text stay, wherever the line moves.

    Identical findings (on one line, or on lines of equal text) are told
    apart by their order of occurrence in the file.
    """
    key = json.dumps([*identity, occurrence], ensure_ascii=False)
    return hashlib.sha256(key.encode("utf-8", "surrogatepass")).hexdigest()
