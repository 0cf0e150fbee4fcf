"""Reference and memory leaks, measured on the debug interpreter.

One round calls check_files, the Violation constructor and the tree listing
of --print-tree along every path they have: findings, each warning, failing and misbehaving plugin rules,
runs that end with a plugin's exception, and every kind of argument and
conversion error. After a warm-up (which creates the once-per-process
objects and fills the interpreter's caches) the interpreter's total
reference count and its number of allocated memory blocks must stay flat
over the measured rounds.
"""

import array
import contextlib
import gc
import json
import os
import pathlib
import subprocess
import sys

import pytest

from qv_linter import QueryRule, _native
from qv_linter._internal import Violation, check_files
from qv_linter._native import TreeErrorRule

pytestmark = pytest.mark.skipif(
    not hasattr(sys, "gettotalrefcount"), reason="needs a debug build of the interpreter"
)


class Rule:
    test_only = False
    allow_noqa = True

    def __init__(self, code, check):
        self.code = code
        self._check = check

    def check(self, path, text):
        return self._check(path, text)


class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("no text")


class NoCode:
    test_only = False

    def check(self, path, text):
        return []


class NoTestOnly:
    code = "X500"


class CodeProperty:
    test_only = False
    allow_noqa = False

    @property
    def code(self):
        raise KeyError("code")


class Index:
    def __index__(self):
        return 7


def one_finding_per_line(path, text):
    return [Violation(path, n, 1, "X100", "line") for n in range(1, text.count("\n") + 1)]


def raise_value_error(path, text):
    raise ValueError("boom")


def raise_unprintable(path, text):
    raise Unprintable()


def mixed_result(path, text):
    return [Violation(path, 1, 1, "X300", "ok")] * 3 + ["not a violation"]


def generator_result(path, text):
    return (v for v in [Violation(path, 1, 1, "X300", "ok")])


GOOD_RULES = [
    Rule("X100", one_finding_per_line),
    Rule("X200", raise_value_error),
    Rule("X201", raise_unprintable),
    Rule("X300", mixed_result),
    Rule("X301", generator_result),
    Rule("X302", lambda path, text: None),
    Rule("X303", lambda path, text: (Violation(path, 2, 3, "X303", "tuple"),)),
]


def check_files_calls(files):
    """The calls of one round: (arguments, keyword arguments)."""
    ok, bad_utf8, noqa = files["ok"], files["bad_utf8"], files["noqa"]
    return [
        ((["."], []), {}),
        (([ok, bad_utf8, noqa, ok], GOOD_RULES), {}),
        (((ok,), tuple(GOOD_RULES)), {"config_path": files["no_rules"]}),
        (([ok], GOOD_RULES), {"config_path": files["broken_config"]}),
        (([ok], [NoCode()]), {}),
        (([], [NoCode()]), {}),
        (([ok], [NoTestOnly()]), {}),
        (([ok], [CodeProperty(), NoCode()]), {}),
        # argument binding
        ((), {}),
        (([ok],), {}),
        (([ok], [], None, 4), {}),
        (([ok], []), {"config": "x"}),
        (([ok], []), {"paths": [ok]}),
        # conversions
        (("src", []), {}),
        ((None, []), {}),
        (({"a"}, []), {}),
        (([ok, 3], []), {}),
        ((["\udcff.py"], []), {}),
        (([ok], "rules"), {}),
        (([ok], None), {}),
        (([ok], []), {"config_path": 5}),
        (([ok], []), {"config_path": "\udcff"}),
        ((Exploding(), []), {}),
    ]


class Exploding:
    """A sequence whose iteration fails half-way."""

    def __len__(self):
        raise OSError("no length")

    def __getitem__(self, index):
        if index == 0:
            return "a.py"
        raise LookupError("gone")


VIOLATION_CALLS = [
    (("a.py", 1, 2, "X1", "m"), {}),
    ((), {"message": "m", "code": "C", "col": Index(), "line": True, "file_path": "p"}),
    (("a.py", 2**64 - 1, 0, "", ""), {}),
    ((None, 1, 1, "X", "m"), {}),
    (("a.py", -1, 1, "X", "m"), {}),
    (("a.py", 2**64, 1, "X", "m"), {}),
    (("a.py", 1.0, 1, "X", "m"), {}),
    (("a.py", 1, "1", "X", "m"), {}),
    (("a.py", 1, 1, "\udcff", "m"), {}),
    (("a.py", 1, 1, "X", "m", "extra"), {}),
    (("a.py", 1, 1, "X"), {}),
    (("a.py", 1, 1, "X", "m"), {"line": 2}),
    (("a.py", 1, 1, "X", "m"), {"colour": 2}),
]


# Discovery without a check: found files, nothing found, and argument errors.
DISCOVERY_CALLS = [(".", "pyproject.toml"), ("ok.py", "."), ("missing", "."), (".",),
                   (b"ok.py",), (1, "."), (".", "\ud800")]


PRINT_CALL = '(call function: (identifier) @fn (#eq? @fn "print")) @finding'

QUERY_RULE_CALLS = [
    (("X400", PRINT_CALL, "{fn}"), {"inside": "(function_definition) @scope",
                                     "not_has": ["(list) @part", "(tuple) @part"]}),
    (("X401", "(call) @finding (#match? @finding \"(\")", "m"), {}),
    (("X402", "(cal) @finding", "m"), {}),
    (("X403", "(call) @finding", "{x}"), {}),
    (("x4", PRINT_CALL, "m"), {}),
    (("X404", PRINT_CALL, "m"), {"has": [1]}),
    (("X405", PRINT_CALL), {}),
]

QUERY_RULES = [
    QueryRule("X410", PRINT_CALL, "{fn}", not_inside="(class_definition) @scope"),
    QueryRule("X411", "(import_statement) @finding", "m", inside="(function_definition) @scope"),
    TreeErrorRule("X412"),
]


def query_rule_round(files):
    for args, kwargs in QUERY_RULE_CALLS:
        try:
            rule = QueryRule(*args, **kwargs)
            rule.check("a.py", "def f():\n    print(1)\n")
            rule.inside, rule.query
        except Exception:
            pass
    for rule in QUERY_RULES:
        rule.check("a.py", "def f(:\n    import os\n    print(1)\n")
    check_files([files["ok"], files["noqa"]], [*QUERY_RULES, GOOD_RULES[0]])


def one_round(files):
    query_rule_round(files)
    for args, kwargs in check_files_calls(files):
        try:
            result = check_files(*args, **kwargs)
            [str(v) + repr(v) + v.file_path + v.code + v.message + str(v.line + v.col) for v in result]
        except Exception:
            pass
    for args, kwargs in VIOLATION_CALLS:
        try:
            v = Violation(*args, **kwargs)
            str(v), repr(v)
        except Exception:
            pass
    for args in DISCOVERY_CALLS:
        try:
            _native.discover_files(*args)
        except Exception:
            pass
    for source in TREE_LISTING_SOURCES:
        try:
            _native.list_syntax_tree(source)
        except Exception:
            pass


# --print-tree's listing: a tree with an error and escapes, and bad arguments.
TREE_LISTING_SOURCES = ["def f(:\n    x = 'é\\t' + 1\n", 1, "\udcff"]


@contextlib.contextmanager
def quiet_stderr():
    """The engine writes its warnings to descriptor 2: thousands of them."""
    saved = os.dup(2)
    with open(os.devnull, "wb") as devnull:
        os.dup2(devnull.fileno(), 2)
    try:
        yield
    finally:
        os.dup2(saved, 2)
        os.close(saved)


def measure(refs, blocks, index):
    """Stores the totals as raw numbers: keeping them as Python objects would
    itself add to what the next measurement counts."""
    gc.collect()
    refs[index] = sys.gettotalrefcount()
    blocks[index] = sys.getallocatedblocks()


@pytest.fixture
def files(make_files):
    root = make_files({
        "ok.py": "import os\n\ndef f():\n    import sys\n",
        "bad_utf8.py": b"x = '\xff'\n",
        "noqa.py": "x = 1  # noqa: X100\ny = 2\n",
        "no_rules/pyproject.toml": '[tool.qv-lint]\nselect = ["NOTHING"]\n',
        "broken/pyproject.toml": "[tool.qv-lint\nselect = 3\n",
    })
    return {
        "ok": "ok.py",
        "bad_utf8": "bad_utf8.py",
        "noqa": "noqa.py",
        "no_rules": str(root / "no_rules"),
        "broken_config": str(root / "broken" / "pyproject.toml"),
    }


def sample_totals(files, warmup_rounds, batch_rounds, batches):
    """(refs, blocks) after the warm-up and after each batch of rounds."""
    refs, blocks = array.array("q", [0] * (batches + 1)), array.array("q", [0] * (batches + 1))
    with quiet_stderr():
        for _ in range(warmup_rounds):
            one_round(files)
        measure(refs, blocks, 0)
        for batch in range(1, batches + 1):
            for _ in range(batch_rounds):
                one_round(files)
            measure(refs, blocks, batch)
    return list(zip(refs, blocks))


def test_no_reference_or_memory_growth(files, project):
    warmup_rounds, batch_rounds, batches = 600, 60, 10
    # A fresh interpreter, so that only the rounds run between the samples:
    # the test runner's own bookkeeping would blur the figures.
    child = f"""
import json, sys
sys.path.insert(0, {str(pathlib.Path(__file__).parent)!r})
import test_refleaks
print(json.dumps(test_refleaks.sample_totals({files!r}, {warmup_rounds}, {batch_rounds}, {batches})))
"""
    completed = subprocess.run([sys.executable, "-c", child], cwd=project, capture_output=True,
                               text=True, timeout=600)
    assert completed.returncode == 0, completed.stderr[-3000:]
    samples = json.loads(completed.stdout)

    calls_per_round = (len(check_files_calls(files)) + len(VIOLATION_CALLS)
                       + len(TREE_LISTING_SOURCES)
                       + len(QUERY_RULE_CALLS) + len(QUERY_RULES) + 1)
    measured_rounds = batch_rounds * batches
    total_calls = calls_per_round * (warmup_rounds + measured_rounds)
    print(f"{total_calls} calls; (refs, blocks) after each batch of"
          f" {calls_per_round * batch_rounds} calls: {samples}")
    refs_growth = samples[-1][0] - samples[0][0]
    blocks_growth = samples[-1][1] - samples[0][1]
    # Every path runs once per round, so a leak on any of them grows both
    # totals by at least one per round: twice the tolerance. The interpreter
    # itself still settles after the warm-up (its caches and the free lists
    # that each full collection empties), by some dozens of blocks spread
    # unevenly over the batches.
    tolerance = measured_rounds // 2
    assert refs_growth <= tolerance, samples
    assert blocks_growth <= tolerance, samples
