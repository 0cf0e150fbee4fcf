"""JUnit XML: one test suite per file with findings, one failing case per finding."""

import collections
import re
import xml.etree.ElementTree as ElementTree

SUITES_NAME = "qv-lint"

# Characters that XML 1.0 cannot hold, even escaped.
_NOT_XML = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ud800-\udfff\ufffe\uffff]")


def as_junit(findings, context):
    """Each file with findings is a suite of failing cases; each file that
    was not fully checked is a case in error, with the warning's text."""
    by_file = collections.defaultdict(list)
    for finding in findings:
        by_file[finding.file_path].append(finding)
    unchecked = list(context.unchecked)
    clean = not findings and not unchecked
    suites = ElementTree.Element("testsuites", _counts(
        SUITES_NAME, len(findings), errors=len(unchecked),
        tests=len(findings) + len(unchecked) + clean))
    for path, file_findings in by_file.items():
        suite = ElementTree.SubElement(suites, "testsuite", _counts(path, len(file_findings)))
        for finding in file_findings:
            _add_case(suite, finding)
    if unchecked:
        suite = ElementTree.SubElement(suites, "testsuite", _counts(
            SUITES_NAME, 0, errors=len(unchecked), tests=len(unchecked)))
        for text in unchecked:
            case = ElementTree.SubElement(suite, "testcase", name=_clean(text),
                                          classname=SUITES_NAME)
            error = ElementTree.SubElement(case, "error", type="unchecked", message=_clean(text))
            error.text = _clean(text)
    if clean:
        # A clean run still shows up in CI: one case that passed.
        suite = ElementTree.SubElement(suites, "testsuite", _counts(SUITES_NAME, 0, tests=1))
        ElementTree.SubElement(suite, "testcase", name=SUITES_NAME, classname=SUITES_NAME)
    ElementTree.indent(suites)
    document = ElementTree.tostring(suites, encoding="unicode", xml_declaration=False)
    return ['<?xml version="1.0" encoding="UTF-8"?>\n', document, "\n"]


def _counts(name, failures, errors=0, tests=None):
    return {"name": _clean(name), "tests": str(failures if tests is None else tests),
            "failures": str(failures), "errors": str(errors), "skipped": "0"}


def _add_case(suite, finding):
    where = f"{finding.file_path}:{finding.line}:{finding.col}"
    case = ElementTree.SubElement(suite, "testcase", {
        "name": _clean(f"{finding.code} at {where}"),
        "classname": _clean(finding.file_path),
        "file": _clean(finding.file_path),
        "line": str(finding.line),
    })
    failure = ElementTree.SubElement(case, "failure", {
        "type": _clean(finding.code),
        "message": _clean(f"{finding.code} {finding.message}"),
    })
    failure.text = _clean(f"{where}: {finding.code} {finding.message}")


def _clean(text: str) -> str:
    return _NOT_XML.sub("\ufffd", text)
