"""The qv-lint command."""

import sys

from qv_linter._internal import check_files


def main(argv=None):
    args = sys.argv[1:] if argv is None else argv
    paths = args or ["."]
    findings = check_files(paths, [])
    for finding in findings:
        print(finding)
    return 1 if findings else 0
