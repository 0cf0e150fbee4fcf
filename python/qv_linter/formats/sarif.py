"""SARIF 2.1.0, for code scanning services."""

import json
import os
import pathlib
import urllib.parse

from qv_linter.formats.columns import utf16_column

SCHEMA = "https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/sarif-schema-2.1.0.json"
# The base of the URIs of the first project; those of others are numbered.
ROOT = "PROJECTROOT"
TOOL_NAME = "qv-lint"


def as_sarif(findings, context):
    rules = _rules(findings, context)
    index = {rule["id"]: position for position, rule in enumerate(rules)}
    bases = _BaseIds()
    results = [_result(finding, context, index, bases) for finding in findings]
    run = {
        "tool": {"driver": {"name": TOOL_NAME, "version": context.version, "rules": rules}},
        "originalUriBaseIds": bases.table(),
        # The log's columns count UTF-16 code units, the unit that SARIF
        # assumes by default and that editors and code scanning use.
        "columnKind": "utf16CodeUnits",
        "results": results,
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


def _result(finding, context, index, bases):
    text = context.line_text(finding.file_path, finding.line) or ""
    directory, path = context.location(finding.file_path)
    return {
        "ruleId": finding.code,
        "ruleIndex": index[finding.code],
        "level": "error",
        "message": {"text": finding.message},
        "locations": [{
            "physicalLocation": {
                "artifactLocation": {"uri": _uri(directory, path),
                                     "uriBaseId": bases.of(directory)},
                # A plugin rule may report line 0, which SARIF has no room for.
                "region": {"startLine": max(finding.line, 1),
                           "startColumn": utf16_column(text, finding.col)},
            },
        }],
    }


class _BaseIds:
    """One base URI per project directory, named in order of first use."""

    def __init__(self):
        self._ids = {}

    def of(self, directory) -> str:
        directory = os.path.abspath(directory)
        if directory not in self._ids:
            number = len(self._ids) + 1
            self._ids[directory] = ROOT if number == 1 else f"{ROOT}{number}"
        return self._ids[directory]

    def table(self) -> dict:
        return {base: {"uri": pathlib.Path(directory).as_uri().rstrip("/") + "/"}
                for directory, base in self._ids.items()}


def _uri(directory, path) -> str:
    """The path as a URI reference relative to the directory."""
    relative = os.path.relpath(os.path.join(directory, path), directory).replace(os.sep, "/")
    # Everything but "/" is escaped, so that a ":" in the first segment
    # cannot pass for a scheme.
    return urllib.parse.quote(relative, safe="/")
