"""SARIF 2.1.0, for code scanning services."""

import json
import os
import pathlib
import urllib.parse

from qv_linter.formats.columns import utf16_column

SCHEMA = "https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/sarif-schema-2.1.0.json"
ROOT = "PROJECTROOT"  # the first repository's base; the others are numbered
TOOL_NAME = "qv-lint"
SUPPRESSION = {"kind": "external",
               "justification": "counted in qv-lint-suppressions.json"}


def as_sarif(findings, context):
    rules = _rules(findings, context)
    index = {rule["id"]: position for position, rule in enumerate(rules)}
    artifacts = _Artifacts(context)
    results = [_result(finding, context, index, artifacts) for finding in findings]
    # Suppressed results are kept, marked, so that a scanning service can tell
    # them from fixed ones.
    results += [{**_result(finding, context, index, artifacts), "suppressions": [SUPPRESSION]}
                for finding in context.suppressed]
    run = {
        "tool": {"driver": {"name": TOOL_NAME, "version": context.version, "rules": rules}},
        "originalUriBaseIds": artifacts.base_ids(),
        # The log's columns count UTF-16 code units, the unit that SARIF
        # assumes by default and that editors and code scanning use.
        "columnKind": "utf16CodeUnits",
        "results": results,
    }
    log = {"$schema": SCHEMA, "version": "2.1.0", "runs": [run]}
    return [json.dumps(log, indent=2, ensure_ascii=False) + "\n"]


def _rules(findings, context):
    """The rules of the run, then any other code that a finding carries."""
    described = {rule.code: rule for rule in context.rules}
    for finding in [*findings, *context.suppressed]:
        described.setdefault(finding.code, None)
    return [_rule(code, info) for code, info in described.items()]


def _rule(code, info):
    rule = {"id": code}
    if info is not None and info.description:
        rule["shortDescription"] = {"text": info.description}
    if info is not None and info.full_description:
        rule["fullDescription"] = {"text": info.full_description}
    return rule


def _result(finding, context, index, artifacts):
    text = context.line_text(finding.file_path, finding.line) or ""
    return {
        "ruleId": finding.code,
        "ruleIndex": index[finding.code],
        "level": "error",
        "message": {"text": finding.message},
        "locations": [{
            "physicalLocation": {
                "artifactLocation": artifacts.location(finding.file_path),
                # A plugin rule may report line 0, which SARIF has no room for.
                "region": {"startLine": max(finding.line, 1),
                           "startColumn": utf16_column(text, finding.col)},
            },
        }],
    }


class _Artifacts:
    """Each file's location, relative to a base URI per repository root (see
    ReportContext.repository_path)."""

    def __init__(self, context):
        self._context = context
        self._locations = {}
        self._bases = {}

    def location(self, display_path) -> dict:
        if display_path not in self._locations:
            directory, path = self._context.repository_path(display_path)
            self._locations[display_path] = {"uri": _uri(directory, path),
                                             "uriBaseId": self._base_of(directory)}
        return self._locations[display_path]

    def base_ids(self) -> dict:
        return {base: {"uri": pathlib.Path(directory).as_uri().rstrip("/") + "/"}
                for directory, base in self._bases.items()}

    def _base_of(self, directory) -> str:
        # Named in order of first use: the first project's is ROOT.
        directory = os.path.abspath(directory)
        if directory not in self._bases:
            number = len(self._bases) + 1
            self._bases[directory] = ROOT if number == 1 else f"{ROOT}{number}"
        return self._bases[directory]


def _uri(directory, path) -> str:
    """The path as a URI reference relative to the directory."""
    relative = os.path.relpath(os.path.join(directory, path), directory).replace(os.sep, "/")
    # Everything but "/" is escaped, so that a ":" in the first segment
    # cannot pass for a scheme.
    return urllib.parse.quote(relative, safe="/")
