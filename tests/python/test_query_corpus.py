"""Query rules over the standard library, against Python's own parser.

Each rule of RULES is computed a second time from the `ast` tree of every
file that both parsers read without errors, and the two must agree. The
library's test suite joins the corpus under QV_STRESS=1.
"""

import ast
import collections
import importlib.util
import io
import os
import pathlib
import tokenize

import pytest

from qv_linter import QueryRule, check_files
from qv_linter._native import TreeErrorRule


def _sibling_module(name):
    # Test modules are imported by path (importlib mode), not as a package.
    found_at = importlib.util.spec_from_file_location(
        name, pathlib.Path(__file__).with_name(f"{name}.py"))
    module = importlib.util.module_from_spec(found_at)
    found_at.loader.exec_module(module)
    return module


stdlib_sources = _sibling_module("test_corpus").stdlib_sources

IMPORTS = "[(import_statement) (import_from_statement)] @finding"
DEFINITIONS = ["(function_definition) @scope", "(class_definition) @scope"]

RULES = [
    QueryRule("X1", IMPORTS, "import inside a function or class", inside=DEFINITIONS),
    QueryRule("X2", '(call function: (identifier) @fn (#eq? @fn "print")) @finding', "{fn}"),
    QueryRule("X3", "[(global_statement) (nonlocal_statement)] @finding", "m"),
    # except and except* have clauses of two kinds in the grammar, one in ast.
    QueryRule("X4", "[(except_clause (block . (pass_statement) .))"
                    " (except_group_clause (block . (pass_statement) .))] @finding", "m"),
]


NON_CODE = {tokenize.NL, tokenize.NEWLINE, tokenize.INDENT, tokenize.DEDENT}


class ExpectedFindings(ast.NodeVisitor):
    """The findings of RULES, from CPython's tree."""

    def __init__(self, tokens):
        self.tokens = tokens
        self.found = []
        self.depth = 0  # of enclosing function and class definitions

    def add(self, code, node):
        # col_offset counts UTF-8 bytes, as the findings' columns do.
        self.found.append((code, node.lineno, node.col_offset + 1))

    def block_has_comment(self, statement):
        """Whether a comment shares the statement's line or follows it at its
        indentation before the next code: the parser puts those in its block."""
        for token in self.tokens:
            if token.start[0] < statement.lineno or token.type in NON_CODE:
                continue
            if token.type == tokenize.COMMENT:
                if token.start[0] == statement.lineno or token.start[1] >= statement.col_offset:
                    return True
            elif token.start[0] > statement.end_lineno:
                return False
        return False

    def visit_definition(self, node):
        self.depth += 1
        self.generic_visit(node)
        self.depth -= 1

    visit_FunctionDef = visit_AsyncFunctionDef = visit_ClassDef = visit_definition

    def visit_import(self, node):
        if self.depth:
            self.add("X1", node)

    visit_Import = visit_ImportFrom = visit_import

    def visit_Call(self, node):
        if isinstance(node.func, ast.Name) and node.func.id == "print":
            self.add("X2", node)
        self.generic_visit(node)

    def visit_Global(self, node):
        self.add("X3", node)

    visit_Nonlocal = visit_Global

    def visit_ExceptHandler(self, node):
        # A comment is a node of the block to the query, and so stands
        # between the pass statement and an anchor.
        lone_pass = len(node.body) == 1 and isinstance(node.body[0], ast.Pass)
        if lone_pass and not self.block_has_comment(node.body[0]):
            self.add("X4", node)
        self.generic_visit(node)


def expected_findings(source):
    try:
        tree = ast.parse(source)
    except (SyntaxError, ValueError):
        return None
    tokens = list(tokenize.generate_tokens(io.StringIO(source).readline))
    collector = ExpectedFindings(tokens)
    collector.visit(tree)
    return sorted(collector.found)


def test_query_rules_agree_with_ast_on_the_standard_library(capfd):
    root, sources = stdlib_sources()
    if not os.environ.get("QV_STRESS"):
        # Every third file of the library outside its test suite.
        sources = dict(list((relative, text) for relative, text in sources.items()
                            if relative.parts[0] != "test")[::3])
    assert len(sources) > 100
    reported = collections.defaultdict(list)
    broken = set()
    for finding in check_files([str(root / relative) for relative in sources],
                               [*RULES, TreeErrorRule("E1")]):
        if finding.code == "E1":
            broken.add(finding.file_path)
        elif finding.code.startswith("X"):
            reported[finding.file_path].append((finding.code, finding.line, finding.col))

    compared = 0
    differences = set()
    for relative, source in sources.items():
        path = str(root / relative)
        expected = expected_findings(source)
        if expected is None or path in broken:
            continue
        compared += 1
        actual = sorted(reported.get(path, []))
        differences.update((str(relative), "missing", *f) for f in expected if f not in actual)
        differences.update((str(relative), "extra", *f) for f in actual if f not in expected)
    assert compared > 100
    assert sorted(differences) == [], "\n".join(map(str, sorted(differences)))
    assert capfd.readouterr().err == ""
