"""Compares the findings of the benchmark's query rules with ast-grep's on the
same files: per rule, how many each tool reports, and some of the findings
only one of them reports. With "patterns", the ten pattern rules of
pattern_rules.py against ast-grep's `run --pattern` (or `scan` for the
relational ones), finding by finding: file, line and column.

    python compare_ast_grep.py AST_GREP DIRECTORY [five|relational|patterns]
"""

import collections
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import pattern_rules
import query_rules
from qv_linter import check_files

NO_IGNORES = ["--no-ignore", "parent", "--no-ignore", "vcs", "--no-ignore", "hidden"]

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


def ast_grep_pattern_findings(binary, code, peer_rule):
    """ast-grep's findings of one rule as (file, line, column), 1-based."""
    if "rule" in peer_rule:
        with tempfile.NamedTemporaryFile("w", suffix=".yml", delete=False) as rule_file:
            json.dump({"id": code, "language": "python", "rule": peer_rule["rule"]}, rule_file)
        command = [binary, "scan", "--json=stream", *NO_IGNORES, "--rule", rule_file.name, "."]
    else:
        selector = ["--selector", peer_rule["selector"]] if "selector" in peer_rule else []
        command = [binary, "run", "--lang", "python", "--json=stream", *NO_IGNORES,
                   "--pattern", peer_rule["pattern"], *selector, "."]
    try:
        run = subprocess.run(command, capture_output=True, text=True)
    finally:
        if "rule" in peer_rule:
            os.unlink(rule_file.name)
    found = set()
    for line in run.stdout.splitlines():
        match = json.loads(line)
        start = match["range"]["start"]
        found.add((str(Path(match["file"])), start["line"] + 1, start["column"] + 1))
    return found


def compare_patterns(binary, shown=5):
    """One line per rule: counts and findings only one tool has. Returns the table's lines."""
    ours = collections.defaultdict(set)
    for f in check_files(["."], pattern_rules.build("ten")):
        if f.code.startswith("PB"):
            ours[f.code].add((str(Path(f.file_path)), f.line, f.col))
    lines = []
    for code, (fields, peer_rule) in pattern_rules.TEN.items():
        theirs = ast_grep_pattern_findings(binary, code, peer_rule)
        only_ours, only_theirs = sorted(ours[code] - theirs), sorted(theirs - ours[code])
        lines.append(f"{code}  qv-lint {len(ours[code]):5}  ast-grep {len(theirs):5}  "
                     f"only qv-lint {len(only_ours):3}  only ast-grep {len(only_theirs):3}  "
                     f"{fields['pattern'] if isinstance(fields['pattern'], str) else fields['pattern']['context']!r}")
        lines += [f"    only qv-lint:  {p}:{l}:{c}" for p, l, c in only_ours[:shown]]
        lines += [f"    only ast-grep: {p}:{l}:{c}" for p, l, c in only_theirs[:shown]]
    return lines


def main(binary, directory, rule_set="five"):
    os.chdir(directory)
    if rule_set == "patterns":
        print("\n".join(compare_patterns(binary)))
        return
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
