"""The built-in rules over the standard library, against Python's own parser.

For every file that `ast` parses, the findings of QV001 and QV002 are
computed a second time from the `ast` tree and must agree, apart from the
places listed in KNOWN_GRAMMAR_DIFFERENCES where the parser of the rules
reads syntax differently from CPython. Outside its test suite the library
has few test functions, so a second pass renames every function there to a
test function, which puts most of its if statements within reach of QV002.
A third of the files are compared unless QV_STRESS=1 is set.
"""

import ast
import collections
import os
import pathlib
import re
import sysconfig

import pytest

from qv_linter import check_files

# (path relative to the standard library directory, "missing" or "extra",
# code, line, col) of findings on which the two parsers disagree.
KNOWN_GRAMMAR_DIFFERENCES = set()


def stdlib_sources():
    root = pathlib.Path(sysconfig.get_paths()["stdlib"])
    sources = {}
    for path in sorted(root.rglob("*.py")):
        if not path.is_file():  # dangling links
            continue
        try:
            sources[path.relative_to(root)] = path.read_bytes().decode("utf-8")
        except UnicodeDecodeError:
            continue
    return root, sources


def every_function_a_test(source):
    return re.sub(r"\b(def\s+)(?!test_)", r"\1test_", source)


class ExpectedFindings(ast.NodeVisitor):
    """QV001 and QV002 findings computed from CPython's tree."""

    def __init__(self, source):
        self.lines = source.encode("utf-8").split(b"\n")
        self.imports, self.ifs = [], []
        self.parent = None
        self.in_test = False

    def position(self, node):
        # col_offset counts UTF-8 bytes, as the rules' columns do.
        return node.lineno, node.col_offset + 1

    def is_elif(self, node):
        # An elif is an If standing alone in the orelse of another If and
        # starting at the "elif" keyword: a branch, not a statement.
        parent = self.parent
        if not (isinstance(parent, ast.If) and parent.orelse == [node]):
            return False
        return self.lines[node.lineno - 1][node.col_offset:].startswith(b"elif")

    def generic_visit(self, node):
        if isinstance(node, (ast.Import, ast.ImportFrom)) and not isinstance(self.parent, ast.Module):
            self.imports.append(self.position(node))
        if self.in_test and isinstance(node, ast.If) and not self.is_elif(node):
            self.ifs.append(self.position(node))
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)) and not self.in_test \
                and node.name.startswith("test_"):
            self.visit_test_body(node)
            return
        outer, self.parent = self.parent, node
        super().generic_visit(node)
        self.parent = outer

    def visit_test_body(self, function):
        # Nested test functions are part of the outer body: counted once.
        outer, self.parent, self.in_test = self.parent, function, True
        for statement in function.body:
            self.visit(statement)
        self.parent, self.in_test = outer, False

    def findings(self):
        return [("QV001", *p) for p in sorted(self.imports)] + [
            ("QV002", *p) for p in sorted(self.ifs)]


def expected_findings(source):
    try:
        tree = ast.parse(source)
    except (SyntaxError, ValueError):
        return None
    collector = ExpectedFindings(source)
    collector.visit(tree)
    return collector.findings()


@pytest.mark.parametrize("rename", [False, True], ids=["as-is", "every-function-a-test"])
def test_standard_library_agrees_with_ast(tmp_path, capfd, rename):
    root, sources = stdlib_sources()
    if not os.environ.get("QV_STRESS"):
        # Every third file; the whole library under QV_STRESS=1.
        sources = dict(list(sources.items())[::3])
    assert len(sources) > 100
    if rename:
        # The test suite's functions are mostly tests already; renaming the
        # rest of the library is what brings its if statements into reach.
        sources = {relative: every_function_a_test(text)
                   for relative, text in sources.items() if relative.parts[0] != "test"}
        root = tmp_path
        for relative, text in sources.items():
            (root / relative).parent.mkdir(parents=True, exist_ok=True)
            (root / relative).write_text(text, encoding="utf-8", newline="")

    reported = collections.defaultdict(list)
    for finding in check_files([str(root / relative) for relative in sources], []):
        reported[finding.file_path].append((finding.code, finding.line, finding.col))

    differences = set()
    for relative, source in sources.items():
        expected = expected_findings(source)
        if expected is None:
            continue
        actual = reported.get(str(root / relative), [])
        if actual == expected:
            continue
        differences.update((str(relative), "missing", *f) for f in expected if f not in actual)
        differences.update((str(relative), "extra", *f) for f in actual if f not in expected)
        assert differences, f"{relative}: same findings in another order"
    assert differences == KNOWN_GRAMMAR_DIFFERENCES
    assert capfd.readouterr().err == ""
