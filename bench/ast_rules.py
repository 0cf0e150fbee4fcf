"""Five realistic rules written twice: as AST rules, which share one parse of
each file, and as plain plugin rules, each of which parses the file itself.
Both versions report the same findings."""

import ast
import re
import warnings

from qv_linter import AstRule, Violation

CAMEL_CASE = re.compile(r"^_*[a-z]+[A-Z]")


def is_print_call(node):
    return isinstance(node.func, ast.Name) and node.func.id == "print"


def is_camel_case(node):
    return CAMEL_CASE.match(node.name) is not None


def is_bare_except(node):
    return node.type is None


def asserts_a_tuple(node):
    return isinstance(node.test, ast.Tuple)


def compares_with_none_by_equality(node):
    return any(isinstance(op, (ast.Eq, ast.NotEq)) and
               isinstance(right, ast.Constant) and right.value is None
               for op, right in zip(node.ops, node.comparators))


# (code, node classes, test, message) of each rule.
RULES = [
    ("QVB101", (ast.Call,), is_print_call, "print() call left in the code"),
    ("QVB102", (ast.FunctionDef, ast.AsyncFunctionDef), is_camel_case, "camelCase function name"),
    ("QVB103", (ast.ExceptHandler,), is_bare_except, "bare except"),
    ("QVB104", (ast.Assert,), asserts_a_tuple, "assert of a tuple is always true"),
    ("QVB105", (ast.Compare,), compares_with_none_by_equality, "comparison with None by =="),
]


def ast_rule(code, node_classes, test, message):
    def visit(self, node):
        if test(node):
            self.report(node)

    visits = {f"visit_{node_class.__name__}": visit for node_class in node_classes}
    return type(f"Ast{code}", (AstRule,), {"code": code, "message": message, **visits})()


class ParsingRule:
    """A plain plugin rule that parses the file and walks the whole tree."""

    test_only = False
    allow_noqa = True

    def __init__(self, code, node_classes, test, message):
        self.code = code
        self._node_classes = node_classes
        self._test = test
        self._message = message

    def check(self, path, text):
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")  # as AST rules do
                tree = ast.parse(text)
        except (SyntaxError, ValueError, MemoryError, RecursionError):
            return []
        return [Violation(path, node.lineno, node.col_offset + 1, self.code, self._message)
                for node in ast.walk(tree)
                if isinstance(node, self._node_classes) and self._test(node)]


def ast_rules():
    return [ast_rule(*rule) for rule in RULES]


def parsing_rules():
    return [ParsingRule(*rule) for rule in RULES]
