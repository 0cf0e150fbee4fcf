"""Compares the findings of the benchmark's query rules with ast-grep's on the
same files: per rule, how many each tool reports, and some of the findings
only one of them reports.

    python compare_ast_grep.py AST_GREP DIRECTORY [five|relational]
"""

import collections
import json
import os
import subprocess
import sys
from pathlib import Path

import query_rules
from qv_linter import check_files

BENCH_DIR = Path(__file__).resolve().parent


def qv_findings(rule_set):
    return {(f.file_path, f.code, f.line) for f in check_files(["."], query_rules.build(rule_set))
            if f.code.startswith("QB")}


def ast_grep_findings(binary, rule_set):
    scan = subprocess.run(
        [binary, "scan", "--threads", "1", "--json=stream", "--no-ignore", "parent",
         "--no-ignore", "vcs", "--no-ignore", "hidden",
         "--rule", str(BENCH_DIR / "ast-grep" / f"{rule_set}.yml"), "."],
        capture_output=True, text=True)
    found = set()
    for line in scan.stdout.splitlines():
        match = json.loads(line)
        found.add((match["file"], match["ruleId"], match["range"]["start"]["line"] + 1))
    return found


def main(binary, directory, rule_set="five"):
    os.chdir(directory)
    ours = {(str(Path(path)), code, line) for path, code, line in qv_findings(rule_set)}
    theirs = {(str(Path(path)), code, line) for path, code, line in ast_grep_findings(binary, rule_set)}
    by_rule = collections.defaultdict(lambda: [0, 0, [], []])
    for finding in ours:
        by_rule[finding[1]][0] += 1
    for finding in theirs:
        by_rule[finding[1]][1] += 1
    for finding in sorted(ours - theirs):
        by_rule[finding[1]][2].append(finding)
    for finding in sorted(theirs - ours):
        by_rule[finding[1]][3].append(finding)
    for code in sorted(by_rule):
        ours_count, theirs_count, only_ours, only_theirs = by_rule[code]
        print(f"{code}: qv-lint {ours_count}, ast-grep {theirs_count}, "
              f"only qv-lint {len(only_ours)}, only ast-grep {len(only_theirs)}")
        for finding in only_ours[:5]:
            print("   only qv-lint:", *finding)
        for finding in only_theirs[:5]:
            print("   only ast-grep:", *finding)


if __name__ == "__main__":
    main(*sys.argv[1:])
