"""Calls from several threads, and imports into subinterpreters.

Each case runs in a fresh interpreter: the objects that the module creates
once per process (interned names, the Sequence reference) must be created by
concurrent first calls there, which a process that already called the
engine would no longer exercise.
"""

import subprocess
import sys

import pytest

THREADS_SCRIPT = """
import sys, threading
from qv_linter._internal import Violation, check_files

class ImportLines:
    # One finding per line that mentions import, with a code per rule.
    test_only = False
    allow_noqa = True
    def __init__(self, code):
        self.code = code
    def check(self, path, text):
        return [Violation(path, n, 1, self.code, line)
                for n, line in enumerate(text.splitlines(), 1) if "import" in line]

class Broken:
    code = "X999"
    test_only = False
    allow_noqa = False
    def check(self, path, text):
        if path.endswith("b.py"):
            raise ValueError("boom")
        return ()

def tree_files(tree):
    return [f"{tree}/a.py", f"{tree}/b.py", f"{tree}/c.py", tree]

rules = [ImportLines("X100"), Broken(), ImportLines("X200")]
trees = sys.argv[1:]

def run(tree):
    found = check_files(tree_files(tree), rules)
    return [repr(v) for v in found]

results = {}
barrier = threading.Barrier(len(trees))

def worker(index, tree):
    barrier.wait()  # every thread makes the process's first call together
    results[index] = [run(tree) for _ in range(25)]

threads = [threading.Thread(target=worker, args=(i, t)) for i, t in enumerate(trees)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()

for index, tree in enumerate(trees):
    expected = run(tree)
    assert expected, "the plugin rules must report something to compare"
    assert all(result == expected for result in results[index]), tree
print("threads agree", sum(len(r[0]) for r in results.values()))
"""


def make_tree(root, seed):
    root.mkdir()
    (root / "a.py").write_text(f"import os\nx = {seed}\n")
    (root / "b.py").write_text("def f():\n    import sys  # noqa: X100\n")
    (root / "c.py").write_text("".join(f"import m{seed}_{n}\n" for n in range(seed + 1)))
    return str(root)


@pytest.mark.parametrize("layout", ["different trees", "one tree"])
def test_eight_threads_agree_with_a_sequential_call(project, layout):
    if layout == "one tree":
        trees = [make_tree(project / "tree", 3)] * 8
    else:
        trees = [make_tree(project / f"tree{i}", i) for i in range(8)]
    completed = subprocess.run(
        [sys.executable, "-c", THREADS_SCRIPT, *trees],
        cwd=project, capture_output=True, text=True, timeout=120,
    )
    assert completed.returncode == 0, completed.stderr[-3000:]
    assert completed.stdout.startswith("threads agree")
    # Every failing plugin call left exactly one whole warning line.
    warnings = completed.stderr.splitlines()
    assert warnings and all(
        line.startswith("Warning: plugin rule X999 failed on ") and line.endswith(
            "b.py: ValueError: boom")
        for line in warnings
    ), warnings[:5]


# Run in each interpreter: import the module and check one file.
CHECK = '''
import qv_linter._internal as engine

class Rule:
    code = "X100"
    test_only = False
    allow_noqa = False
    def check(self, path, text):
        return [engine.Violation(path, 1, 2, "X100", "seen")]

found = engine.check_files(["a.py"], [Rule()])
assert [str(v) for v in found] == ["a.py:1:2: X100 seen"], found
'''

SUBINTERPRETER_SCRIPT = f"""
from concurrent import interpreters

CHECK = {CHECK!r}

for round in range(2):
    interp = interpreters.create()
    try:
        interp.exec(CHECK)
        print("works")
    except interpreters.ExecutionFailed as failure:
        print("refused", failure.excinfo.type.__name__, failure.excinfo.msg)
    finally:
        interp.close()

# The main interpreter still works after the subinterpreters are gone.
exec(CHECK)
print("main works")
"""


@pytest.mark.parametrize("imported_in_main_first", [False, True])
def test_subinterpreter_import_works_or_refuses_cleanly(project, imported_in_main_first):
    (project / "a.py").write_text("x = 1\n")
    script = ("import qv_linter._internal\n" if imported_in_main_first else "") + SUBINTERPRETER_SCRIPT
    completed = subprocess.run(
        [sys.executable, "-c", script], cwd=project, capture_output=True, text=True, timeout=60,
    )
    assert completed.returncode == 0, completed.stderr[-3000:]
    lines = completed.stdout.splitlines()
    assert lines[-1] == "main works"
    for line in lines[:-1]:
        assert line == "works" or line.startswith("refused ImportError"), line


LEGACY_SCRIPT = f"""
import _interpreters

CHECK = {CHECK!r}

# The first import happens in a subinterpreter that is gone before the main
# interpreter uses the module: the once-per-process objects must survive it.
for round in range(3):
    interp = _interpreters.create("legacy")
    _interpreters.run_string(interp, CHECK)
    _interpreters.destroy(interp)
exec(CHECK)
print("main works")
"""


def test_legacy_subinterpreters_share_the_module_safely(project):
    pytest.importorskip("_interpreters")
    (project / "a.py").write_text("x = 1\n")
    completed = subprocess.run(
        [sys.executable, "-c", LEGACY_SCRIPT], cwd=project, capture_output=True, text=True,
        timeout=60,
    )
    assert completed.returncode == 0, completed.stderr[-3000:]
    assert completed.stdout.splitlines() == ["main works"]
