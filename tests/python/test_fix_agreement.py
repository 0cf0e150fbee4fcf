"""`qv-lint --fix` against `ast-grep scan --update-all` on the standard library.

The five rules of bench/fix_rules.py, written for each tool, must leave
byte-identical trees but for the deliberate differences that
bench/compare_fixes.py recognises hunk by hunk (see its docstring and the
README's "Writing fixes"). Every file qv-lint changed must still compile,
and a second `--fix` must change nothing. A quarter of the library's files
are fixed unless QV_STRESS=1 is set.
"""

import os
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "bench"))

import compare_fixes
from compare_fixes import REFUSED, REINDENTED, TRAILING_COMMA

STDLIB = Path(sysconfig.get_paths()["stdlib"])


@pytest.fixture(scope="module")
def ast_grep():
    try:
        setup = subprocess.run([str(REPO / "scripts" / "setup-ast-grep.sh")],
                               capture_output=True, text=True, timeout=600)
    except (OSError, subprocess.TimeoutExpired) as error:
        pytest.skip(f"ast-grep could not be fetched: {error}")
    if setup.returncode != 0:
        pytest.skip(f"ast-grep could not be fetched: {setup.stderr.strip()}")
    return setup.stdout.strip().splitlines()[-1]


@pytest.fixture(scope="module")
def outcome(ast_grep, tmp_path_factory):
    files = compare_fixes.source_files(STDLIB)
    if not os.environ.get("QV_STRESS"):
        files = files[::4]
    return compare_fixes.fix_both(ast_grep, STDLIB, tmp_path_factory.mktemp("agreement"), files)


def test_trees_agree_but_for_deliberate_differences(outcome):
    assert len(outcome.changed()) > 50  # the rules do find things
    unexplained = [difference for difference in outcome.differences() if not difference.kinds]
    assert not unexplained, "\n".join(d.diff for d in unexplained)


def test_each_fix_ast_grep_breaks_is_one_qv_lint_refused(outcome):
    for difference in outcome.differences():
        if REFUSED in difference.kinds:
            warning = f"{outcome.ours_root / difference.path}: the fix of "
            assert any(line.startswith(f"qv-lint: warning: {warning}")
                       and line.endswith("would introduce a syntax error; it was not applied")
                       for line in outcome.qv_lint_stderr.splitlines()), difference.path


def test_fixed_files_compile_and_a_second_fix_changes_nothing(outcome):
    for path in outcome.changed():
        if compare_fixes.compiles(outcome.original[path].decode("utf-8")):
            assert compare_fixes.compiles(outcome.ours[path].decode("utf-8")), path
    again = compare_fixes.qv_lint_fix(outcome.ours_root, outcome.config)
    assert again.returncode in (0, 1), again.stderr
    assert compare_fixes.tree_files(outcome.ours_root) == outcome.ours


ASSERT_FIXED = 'def f():\n    if not (x):\n        raise AssertionError("""a\nb""")\n'


@pytest.mark.parametrize("original, ours, theirs, kinds", [
    # A continuation line of a capture, re-indented by ast-grep.
    ('print("a",\n      "b")\n', 'logger.debug("a",\n      "b")\n',
     'logger.debug("a",\n  "b")\n', {REINDENTED}),
    # ... and a line inside a captured string.
    ('def f():\n    assert x, """a\nb"""\n', ASSERT_FIXED,
     ASSERT_FIXED.replace('\nb"""', '\n    b"""'), {REINDENTED}),
    ("print(a,\n      b,)\n", "logger.debug(a,\n      b)\n", "logger.debug(a,\n  b,)\n",
     {REINDENTED, TRAILING_COMMA}),
    ("x.v = n = n + 1\n", "x.v = n = n + 1\n", "x.v = n += 1\n", {REFUSED}),
    # Not these: a string changed otherwise than in its indentation,
    (ASSERT_FIXED, ASSERT_FIXED, ASSERT_FIXED.replace('\nb"""', '\n    c"""'), set()),
    # a comma that makes a tuple,
    ("x = (a)\n", "x = (a)\n", "x = (a,)\n", set()),
    # a statement moved into a block,
    ("if x:\n    a()\nb()\n", "if x:\n    a()\nb()\n", "if x:\n    a()\n    b()\n", set()),
    # a syntax error where qv-lint did not leave the original lines,
    ("x.v = n = n + 1\n", "x.v = n = m\n", "x.v = n += 1\n", set()),
    # a fix that compiles but that qv-lint did not apply.
    ("a = a + 1\n", "a = a + 1\n", "a += 1\n", set()),
])
def test_deliberate_differences_are_recognised_exactly(original, ours, theirs, kinds):
    assert compare_fixes.explained(original.encode(), ours.encode(), theirs.encode()) == kinds
