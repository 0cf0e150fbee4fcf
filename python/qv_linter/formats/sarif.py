"""SARIF 2.1.0, for code scanning services."""

import json
import urllib.parse

from qv_linter.formats.columns import utf16_column

SCHEMA = "https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/sarif-schema-2.1.0.json"
ROOT = "PROJECTROOT"
TOOL_NAME = "qv-lint"


def as_sarif(findings, context):
    rules = _rules(findings, context)
    index = {rule["id"]: position for position, rule in enumerate(rules)}
    run = {
        "tool": {"driver": {"name": TOOL_NAME, "version": context.version, "rules": rules}},
        "originalUriBaseIds": {ROOT: {"uri": context.project_directory.as_uri().rstrip("/") + "/"}},
        # The log's columns count UTF-16 code units, the unit that SARIF
        # assumes by default and that editors and code scanning use.
        "columnKind": "utf16CodeUnits",
        "results": [_result(finding, context, index) for finding in findings],
    }
    log = {"$schema": SCHEMA, "version": "2.1.0", "runs": [run]}
    return [json.dumps(log, indent=2, ensure_ascii=False) + "\n"]


def _rules(findings, context):
    """The rules of the run, then any other code that a finding carries."""
    described = {rule.code: rule.description for rule in context.rules}
    for finding in findings:
        described.setdefault(finding.code, None)
    return [_rule(code, description) for code, description in described.items()]


def _rule(code, description):
    rule = {"id": code}
    if description:
        rule["shortDescription"] = {"text": description}
    return rule


def _result(finding, context, index):
    text = context.line_text(finding.file_path, finding.line) or ""
    return {
        "ruleId": finding.code,
        "ruleIndex": index[finding.code],
        "level": "error",
        "message": {"text": finding.message},
        "locations": [{
            "physicalLocation": {
                "artifactLocation": {"uri": _uri(context.project_path(finding.file_path)),
                                     "uriBaseId": ROOT},
                # A plugin rule may report line 0, which SARIF has no room for.
                "region": {"startLine": max(finding.line, 1),
                           "startColumn": utf16_column(text, finding.col)},
            },
        }],
    }


def _uri(path: str) -> str:
    # A relative reference: everything but "/" is escaped, so that a ":" in
    # the first segment cannot pass for a scheme.
    return urllib.parse.quote(path, safe="/")
