"""Applies the five fixable rules of fix_rules.py to two copies of a tree, one
with `qv-lint --fix`, the other with `ast-grep scan --update-all`, and lists
the files whose results differ, with their diffs.

    python compare_fixes.py AST_GREP DIRECTORY [--all-diffs]

Only the .py files of DIRECTORY are copied. qv-lint repeats its passes
until no fix is left (a fix inside another waits for the next pass); ast-grep
applies one pass a run, so it is run until it changes nothing, at most as
many times as qv-lint makes passes.

Each differing file is put down to the deliberate differences between the
two (see DELIBERATE), or shown as unexplained:

- "captured text re-indented": ast-grep re-indents the later lines of a
  multi-line capture that it puts on a template line indented otherwise
  than the match; qv-lint keeps a capture's text as it was. The two results
  differ only in the blanks that start lines, and Python reads the same
  program from both, except that a multi-line string ast-grep re-indented
  holds those blanks too.
- "trailing comma kept by ast-grep": ast-grep's `$$$ARGS` takes a comma
  after the last argument along; qv-lint's run ends at its last node.
- "syntax error left by ast-grep": a fix whose result does not compile,
  which ast-grep writes and qv-lint refuses, leaving the original lines.
"""

import argparse
import ast
import difflib
import hashlib
import re
import shutil
import subprocess
import sys
import tempfile
import warnings
from dataclasses import dataclass
from pathlib import Path

import fix_rules

REINDENTED = "captured text re-indented"
TRAILING_COMMA = "trailing comma kept by ast-grep"
REFUSED = "syntax error left by ast-grep"
DELIBERATE = (REINDENTED, TRAILING_COMMA, REFUSED)

# qv-lint's bound on its passes over a file.
MAX_PASSES = 10


@dataclass
class Difference:
    path: str  # relative to the tree
    kinds: set  # the deliberate differences that explain it; empty when none does
    diff: str  # unified, from qv-lint's result to ast-grep's


@dataclass
class Outcome:
    original: dict  # relative path -> bytes, before any fix
    ours: dict  # after qv-lint --fix
    theirs: dict  # after ast-grep
    qv_lint_stderr: str
    ast_grep_runs: int
    ours_root: Path  # the copy qv-lint fixed
    config: Path  # the pyproject.toml that declares the rules

    def changed(self) -> list[str]:
        return [path for path, data in self.ours.items() if data != self.original[path]]

    def differences(self) -> list[Difference]:
        found = []
        for path in sorted(self.original):
            ours, theirs = self.ours[path], self.theirs[path]
            if ours != theirs:
                found.append(Difference(path, explained(self.original[path], ours, theirs),
                                        unified_diff(path, ours, theirs)))
        return found


def source_files(source: Path) -> list[Path]:
    """The .py files of source that both tools can read: those in UTF-8 (a
    few test files of the standard library are in other encodings)."""
    return [path for path in sorted(source.rglob("*.py"))
            if path.is_file() and _is_utf8(path)]  # is_file: not a dangling link


def _is_utf8(path: Path) -> bool:
    try:
        path.read_bytes().decode("utf-8")
    except UnicodeDecodeError:
        return False
    return True


def copy_sources(files, source: Path, target: Path) -> None:
    """The files, at the same places below target as below source."""
    shutil.rmtree(target, ignore_errors=True)
    for path in files:
        copy = target / path.relative_to(source)
        copy.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(path, copy)


def tree_files(root: Path) -> dict:
    return {str(path.relative_to(root)): path.read_bytes()
            for path in sorted(root.rglob("*.py")) if path.is_file()}


def qv_lint_fix(tree: Path, config: Path) -> subprocess.CompletedProcess:
    qv_lint = [sys.executable, "-m", "qv_linter"]
    command = fix_rules.qv_lint_fix_command("qv-lint", config, tree)
    return subprocess.run(qv_lint + command[1:], capture_output=True, text=True)


def ast_grep_fix(ast_grep, tree: Path) -> int:
    """Runs ast-grep until a run changes nothing; returns the number of runs."""
    for run in range(1, MAX_PASSES + 1):
        before = tree_digest(tree)
        completed = subprocess.run(fix_rules.ast_grep_fix_command(ast_grep, tree),
                                   capture_output=True, text=True)
        if completed.returncode not in (0, 1):
            raise RuntimeError(f"ast-grep failed: {completed.stderr.strip()}")
        if tree_digest(tree) == before:
            return run
    return MAX_PASSES


def tree_digest(root: Path) -> str:
    digest = hashlib.sha256()
    for path, data in tree_files(root).items():
        digest.update(path.encode() + b"\0" + hashlib.sha256(data).digest())
    return digest.hexdigest()


def fix_both(ast_grep, source: Path, work: Path, files=None) -> Outcome:
    """Copies the files below source (by default its source_files) twice
    below work and fixes one copy with each tool."""
    files = source_files(source) if files is None else files
    ours_tree, theirs_tree = work / "qv-lint", work / "ast-grep"
    copy_sources(files, source, ours_tree)
    copy_sources(files, source, theirs_tree)
    original = tree_files(ours_tree)
    config = fix_rules.write_pyproject(work / "config")
    fixed = qv_lint_fix(ours_tree, config)
    if fixed.returncode not in (0, 1):
        raise RuntimeError(f"qv-lint --fix failed ({fixed.returncode}): {fixed.stderr.strip()}")
    runs = ast_grep_fix(ast_grep, theirs_tree)
    return Outcome(original, tree_files(ours_tree), tree_files(theirs_tree), fixed.stderr, runs,
                   ours_tree, config)


def unified_diff(path: str, ours: bytes, theirs: bytes) -> str:
    return "".join(difflib.unified_diff(
        _lines(ours), _lines(theirs), f"qv-lint/{path}", f"ast-grep/{path}"))


def _lines(data: bytes) -> list[str]:
    return data.decode("utf-8", "replace").splitlines(keepends=True)


def explained(original: bytes, ours: bytes, theirs: bytes) -> set:
    """The deliberate differences that together account for every hunk of
    the diff from ours to theirs, or an empty set if some hunk is none of them."""
    ours_lines, theirs_lines = _lines(ours), _lines(theirs)
    original_lines = _lines(original)
    kinds = set()
    # Ours with the lines that differ in blanks and commas taken from theirs:
    # Python must read the same program from it as from ours.
    adjusted = list(ours_lines)
    matcher = difflib.SequenceMatcher(None, ours_lines, theirs_lines, autojunk=False)
    for tag, i1, i2, j1, j2 in reversed(matcher.get_opcodes()):
        if tag == "equal":
            continue
        mine, peer = ours_lines[i1:i2], theirs_lines[j1:j2]
        layout = _layout_differences(mine, peer)
        if layout:
            adjusted[i1:i2] = peer
            kinds |= layout
        elif _is_run_of(mine, original_lines) and not compiles(
                "".join(ours_lines[:i1] + peer + ours_lines[i2:])):
            kinds.add(REFUSED)
        else:
            return set()
    if kinds - {REFUSED} and not _same_program("".join(ours_lines), "".join(adjusted)):
        return set()
    return kinds


def _is_run_of(lines, original_lines) -> bool:
    """Whether lines (one or more) stand together, unchanged, in original_lines."""
    return bool(lines) and any(original_lines[at:at + len(lines)] == lines
                               for at in range(len(original_lines) - len(lines) + 1))


def _layout_differences(mine, peer) -> set:
    """Of REINDENTED and TRAILING_COMMA, those that make up the difference of
    lines `mine` and `peer`; none if they differ otherwise."""
    if len(mine) != len(peer):
        return set()
    kinds = set()
    for ours, theirs in zip(mine, peer):
        ours_text, theirs_text = ours.lstrip(" \t"), theirs.lstrip(" \t")
        if len(ours) - len(ours_text) != len(theirs) - len(theirs_text):
            kinds.add(REINDENTED)
        if ours_text != theirs_text:
            if not _only_trailing_commas_added(ours_text, theirs_text):
                return set()
            kinds.add(TRAILING_COMMA)
    return kinds


def _only_trailing_commas_added(ours: str, theirs: str) -> bool:
    """Whether theirs is ours with commas inserted, each right before a closing bracket."""
    matcher = difflib.SequenceMatcher(None, ours, theirs, autojunk=False)
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag == "equal":
            continue
        if tag != "insert" or set(theirs[j1:j2]) != {","} or theirs[j2:j2 + 1] not in (")", "]"):
            return False
    return True


def _same_program(ours: str, theirs: str) -> bool:
    """Whether Python reads the same program from both, allowing only the
    blanks after line breaks in string constants to differ."""
    trees = [_parsed(text) for text in (ours, theirs)]
    if None in trees:
        return False
    return _dump_without_string_indentation(trees[0]) == _dump_without_string_indentation(trees[1])


def _parsed(text: str):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return ast.parse(text)
    except (SyntaxError, ValueError):
        return None


# Blanks that start a line of a string's value, or the value itself (after
# a backslash that continues the string's first line).
_INDENTED_LINE = re.compile(r"(^|\n)[ \t]+")


def _dump_without_string_indentation(tree) -> str:
    for node in ast.walk(tree):
        if isinstance(node, ast.Constant) and isinstance(node.value, str):
            node.value = _INDENTED_LINE.sub(r"\1", node.value)
    return ast.dump(tree)


def compiles(text: str) -> bool:
    """Whether Python's compile() takes the text as a module."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            compile(text, "<fixed>", "exec", dont_inherit=True)
    except (SyntaxError, ValueError):
        return False
    return True


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("ast_grep")
    parser.add_argument("directory", type=Path)
    parser.add_argument("--work", type=Path, help="where the copies go (default: a temporary directory)")
    parser.add_argument("--all-diffs", action="store_true",
                        help="print the diffs of the explained files too")
    args = parser.parse_args(argv)
    with tempfile.TemporaryDirectory() as scratch:
        outcome = fix_both(args.ast_grep, args.directory.resolve(), args.work or Path(scratch))
        differences = outcome.differences()
        unexplained = [d for d in differences if not d.kinds]
        print(f"{len(outcome.original)} files, {len(outcome.changed())} changed by qv-lint, "
              f"ast-grep run {outcome.ast_grep_runs} times; {len(differences)} differ, "
              f"{len(unexplained)} unexplained")
        for kind in DELIBERATE:
            print(f"  {kind}: {sum(kind in d.kinds for d in differences)} files")
        for difference in differences:
            print(f"{difference.path}: {', '.join(sorted(difference.kinds)) or 'UNEXPLAINED'}")
            if args.all_diffs or not difference.kinds:
                print(difference.diff)
    return 1 if unexplained else 0


if __name__ == "__main__":
    sys.exit(main())
