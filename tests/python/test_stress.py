"""Extreme inputs: huge, deep, many, cyclic, unreadable and odd files.

Every case runs the engine in a child process with a time limit, so that a
crash or a hang fails the test instead of the test run. The engine's own
discovery decides which files a directory yields; the assertions therefore
bound what may come out (which paths, which warnings) rather than expect
counts that depend on how far discovery goes.
"""

import json
import os
import shutil
import subprocess
import sys
import textwrap
import time

import pytest

slow = pytest.mark.skipif(
    os.environ.get("QV_STRESS") != "1",
    reason="slow stress case: set QV_STRESS=1 (./dev harden does)",
)

# The child's side: a plugin rule that reports each file once with the length
# of its text, and the run's findings printed as JSON.
CHILD_PRELUDE = """
import json, sys
from qv_linter._internal import Violation, check_files

class Seen:
    code = "X900"
    test_only = False
    allow_noqa = False
    def check(self, path, text):
        return [Violation(path, 1, 1, "X900", str(len(text)))]

def report(paths, rules=(Seen(),)):
    found = check_files(list(paths), list(rules))
    print(json.dumps([[v.file_path, v.line, v.col, v.code, v.message] for v in found]))
"""


class Outcome:
    def __init__(self, completed, seconds):
        self.returncode = completed.returncode
        self.stderr = completed.stderr.decode("utf-8", "replace")
        self.seconds = seconds
        # One JSON list per call of report(), in call order.
        self.findings = [
            tuple(finding)
            for line in completed.stdout.decode().splitlines()
            for finding in json.loads(line)
        ]

    @property
    def warnings(self):
        return self.stderr.splitlines()

    def by_code(self, code):
        return [f for f in self.findings if f[3] == code]


def run_child(body, cwd, timeout=120, prefix=()):
    """Runs the prelude and `body` in a new interpreter inside `cwd`."""
    script = CHILD_PRELUDE + textwrap.dedent(body)
    start = time.monotonic()
    try:
        completed = subprocess.run(
            [*prefix, sys.executable, "-c", script],
            cwd=cwd,
            capture_output=True,
            timeout=timeout,
        )
    except subprocess.TimeoutExpired:
        pytest.fail(f"the engine did not finish within {timeout} s")
    outcome = Outcome(completed, time.monotonic() - start)
    assert outcome.returncode == 0, f"child failed ({outcome.returncode}):\n{outcome.stderr[-3000:]}"
    print(f"engine run: {outcome.seconds:.2f} s")
    return outcome


def assert_builtin_findings_within(outcome, path, allowed):
    """Built-in findings, if the rules report any, are among `allowed`."""
    builtin = [(f[1], f[2], f[3]) for f in outcome.findings if f[3].startswith("QV")]
    assert all(f[0] == path for f in outcome.findings if f[3].startswith("QV"))
    assert set(builtin) <= set(allowed)
    assert builtin == sorted(builtin)


# A test function with an inline import and an if, then one statement nested
# `depth` levels deep. Finished rules report exactly the two findings.
DEEP_SHAPES = {
    "lists": lambda depth: "x = " + "[" * depth + "]" * depth,
    "calls": lambda depth: "x = " + "f(" * depth + ")" * depth,
    "parentheses": lambda depth: "x = " + "(" * depth + "1" + ")" * depth,
    "unary minus": lambda depth: "x = " + "-" * depth + "1",
    "attribute chain": lambda depth: "x = a" + ".b" * depth,
}


@pytest.mark.parametrize(
    "shape, depth",
    [(shape, 50_000) for shape in DEEP_SHAPES]
    # The parser itself takes this in its stride; a walk that recurses once
    # per level of the tree does not.
    + [pytest.param("lists", 200_000, marks=slow)],
)
def test_source_nested_tens_of_thousands_of_levels(project, shape, depth):
    source = (
        "def test_deep():\n    import os\n    if os:\n        pass\n    "
        + DEEP_SHAPES[shape](depth)
        + "\n"
    )
    (project / "deep.py").write_text(source)
    outcome = run_child('report(["deep.py"])', project)
    assert outcome.by_code("X900") == [("deep.py", 1, 1, "X900", str(len(source)))]
    assert_builtin_findings_within(outcome, "deep.py", {(2, 5, "QV001"), (3, 5, "QV002")})
    assert outcome.stderr == ""


def test_deeply_indented_blocks(project):
    # Every level adds one space of indentation, so the text stays small.
    depth = 1_000
    lines = ["def test_blocks():"]
    lines += [" " * level + "if x:" for level in range(1, depth + 1)]
    lines.append(" " * (depth + 1) + "pass")
    source = "\n".join(lines) + "\n"
    (project / "blocks.py").write_text(source)
    outcome = run_child('report(["blocks.py"])', project)
    assert outcome.by_code("X900") == [("blocks.py", 1, 1, "X900", str(len(source)))]
    expected_ifs = {(level + 1, level + 1, "QV002") for level in range(1, depth + 1)}
    assert_builtin_findings_within(outcome, "blocks.py", expected_ifs)


@slow
def test_fifty_megabyte_file(project):
    block = "".join(f"value_{i} = {i} * 2  # filler line\n" for i in range(1000))
    repeats = 50 * 1024 * 1024 // len(block) + 1
    source = block * repeats + "def late():\n    import os\n"
    (project / "big.py").write_text(source)
    last_line = source.count("\n")
    outcome = run_child('report(["big.py"])', project, timeout=600)
    assert outcome.by_code("X900") == [("big.py", 1, 1, "X900", str(len(source)))]
    assert_builtin_findings_within(outcome, "big.py", {(last_line, 5, "QV001")})
    assert outcome.stderr == ""


@slow
def test_hundred_thousand_small_files(project):
    start = time.monotonic()
    files = []
    for d in range(100):
        directory = project / "tree" / f"d{d:03}"
        directory.mkdir(parents=True)
        for f in range(1000):
            (directory / f"m{f:04}.py").write_bytes(b"x = 1\n")
            files.append(f"tree/d{d:03}/m{f:04}.py")
    print(f"created 100,000 files in {time.monotonic() - start:.1f} s")
    (project / "list.json").write_text(json.dumps(files))

    named = run_child('report(json.load(open("list.json")))', project, timeout=600)
    assert [f[0] for f in named.findings] == files
    assert named.stderr == ""

    walked = run_child('report(["tree"])', project, timeout=600)
    paths = [f[0] for f in walked.findings]
    assert len(paths) == len(set(paths))
    assert set(paths) <= set(files)
    assert walked.stderr == ""


def test_symbolic_link_cycles_end(project):
    tree = project / "tree"
    (tree / "sub").mkdir(parents=True)
    (tree / "a.py").write_text("import os\n")
    (tree / "sub" / "b.py").write_text("import os\n")
    # Two links back up per level would make a naive walk branch exponentially.
    (tree / "sub" / "up").symlink_to("..")
    (tree / "sub" / "up_again").symlink_to("..")
    (tree / "self").symlink_to("self")
    (tree / "loop.py").symlink_to("loop.py")
    (tree / "ping.py").symlink_to("pong.py")
    (tree / "pong.py").symlink_to("ping.py")

    direct = run_child('report(["tree/loop.py", "tree/ping.py", "tree/self"])', project, timeout=60)
    assert direct.findings == []
    assert direct.stderr == ""

    walked = run_child('report(["tree"])', project, timeout=120)
    seen = [f[0] for f in walked.by_code("X900")]
    # Only the two real files can be read, under whatever path the walk
    # reached them; however it treats the links, it must not list them again
    # and again under ever longer paths.
    assert all(path.endswith(("/a.py", "/b.py")) for path in seen), seen
    assert len(seen) <= 10, seen
    for line in walked.warnings:
        assert line.startswith(("Warning: could not read tree/loop.py: ",
                                "Warning: could not read tree/ping.py: ",
                                "Warning: could not read tree/pong.py: ")), line


def drop_privileges_prefix():
    """A command prefix that runs a program without root's power to ignore
    file permissions, or None when that cannot be had here."""
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        return None
    if os.geteuid() != 0:
        return []
    # Root without capabilities obeys permission bits like any user, and can
    # still reach the interpreter below its own (private) home directory.
    return [setpriv, "--inh-caps=-all", "--bounding-set=-all"]


@pytest.fixture
def unprivileged(tmp_path):
    prefix = drop_privileges_prefix()
    if prefix is None:
        pytest.skip("no way to drop the power to bypass file permissions (setpriv missing)")
    probe = tmp_path / "probe"
    probe.write_text("secret")
    probe.chmod(0)
    denied = subprocess.run([*prefix, "cat", str(probe)], capture_output=True).returncode != 0
    if not denied:
        pytest.skip("file permissions do not bite even without capabilities")
    return prefix


def test_unreadable_files_and_unlistable_directories(project, unprivileged):
    tree = project / "tree"
    (tree / "locked").mkdir(parents=True)
    (tree / "locked" / "hidden.py").write_text("import os\n")
    (tree / "ok.py").write_text("import os\n")
    (tree / "secret.py").write_text("import os\n")
    (tree / "secret.py").chmod(0)
    (tree / "locked").chmod(0)
    try:
        direct = run_child('report(["tree/secret.py", "tree/ok.py"])', project, prefix=unprivileged)
        walked = run_child('report(["tree"])', project, prefix=unprivileged)
    finally:
        (tree / "locked").chmod(0o755)
        (tree / "secret.py").chmod(0o644)

    denied = "Warning: could not read tree/secret.py: Permission denied (os error 13)"
    assert direct.warnings == [denied]
    assert [f[0] for f in direct.by_code("X900")] == ["tree/ok.py"]

    assert set(walked.warnings) <= {denied}
    assert {f[0] for f in walked.findings} <= {"tree/ok.py"}


def test_names_that_are_not_utf8(project):
    tree = os.fsencode(project / "tree")
    os.makedirs(tree + b"/\xfe")
    for name in (b"/\xff.py", b"/caf\xe9.py", b"/\xfe/ok.py"):
        with open(tree + name, "wb") as file:
            file.write(b"import os\n")
    outcome = run_child('report(["tree"])', project)
    # Names that are not UTF-8 are never found; a directory with such a name
    # is entered and its files carry U+FFFD in their path text.
    assert {f[0] for f in outcome.findings} <= {"tree/\ufffd/ok.py"}
    assert outcome.stderr == ""


def test_directory_named_like_a_python_file(project):
    (project / "tree" / "pkg.py").mkdir(parents=True)
    (project / "tree" / "pkg.py" / "m.py").write_text("x = 1\n")
    outcome = run_child('report(["tree"]); report(["tree/pkg.py"])', project)
    assert set(outcome.warnings) <= {
        "Warning: could not read tree/pkg.py: Is a directory (os error 21)"
    }
    assert {f[0] for f in outcome.findings} <= {"tree/pkg.py/m.py"}


def test_named_pipe_does_not_block(project):
    (project / "tree").mkdir()
    os.mkfifo(project / "tree" / "x.py")
    (project / "tree" / "y.py").write_text("x = 1\n")
    outcome = run_child('report(["tree/x.py", "tree"])', project, timeout=30)
    for line in outcome.warnings:
        assert line.startswith("Warning: could not read tree/x.py: "), line
    assert {f[0] for f in outcome.findings} <= {"tree/y.py"}
