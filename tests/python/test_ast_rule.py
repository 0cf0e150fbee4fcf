"""AST rules: plugin rules that visit the tree of Python's ast module."""

import ast
import pathlib
import sys
import textwrap
import threading

import pytest

from qv_linter import AstRule, check_files, cli


class PrintCall(AstRule):
    """Reports calls of print()."""

    code = "X100"
    message = "print() call"

    def visit_Call(self, node):
        if isinstance(node.func, ast.Name) and node.func.id == "print":
            self.report(node)


class NamesAndDefinitions(AstRule):
    """Reports names and definitions, the definitions with their own message."""

    code = "X200"
    message = "name"

    def __init__(self):
        self.visited = []

    def visit_Name(self, node):
        self.visited.append(node.id)
        self.report(node)

    def visit_FunctionDef(self, node):
        self.visited.append(node.name)
        self.report(node, message=f"definition of {node.name}")


class Statement(AstRule):
    """Reports every statement: an abstract node class selects its subclasses."""

    code = "X300"
    message = "statement"

    def visit_stmt(self, node):
        self.report(node)


def positions(make_files, rules, source, name="m.py"):
    make_files({name: source})
    return [(v.code, v.line, v.col, v.message) for v in check_files([name], rules)]


@pytest.mark.parametrize(
    "source, line, col",
    [
        ("print(1)\n", 1, 1),
        # Columns count the bytes of the UTF-8 line: "é" is two, "€" three.
        ("s = 'é'; print(s)\n", 1, 11),
        ("s = '€€'; print(s)\n", 1, 15),
        ("x = 1\r\nif x: print(x)\r\n", 2, 7),
        # A byte order mark, which ast does not accept, is three bytes of line 1.
        ("\ufeffprint(1)\n", 1, 4),
        # A lone carriage return ends a line for ast, not for the engine.
        ("x = 1\rif x: print(x)\n", 1, 13),
        ("x = 'é'\ry = 2\n\rprint(x)\n", 2, 2),
    ],
)
def test_findings_are_at_the_engines_line_and_byte_column(make_files, source, line, col):
    assert positions(make_files, [PrintCall()], source) == [("X100", line, col, "print() call")]


def test_visits_come_parents_first_and_findings_in_position_order(make_files):
    rule = NamesAndDefinitions()
    # A decorator comes after the body in the fields of a definition.
    source = "def f():\n    a\n    @d\n    def g(): b\nc; e\n"
    found = positions(make_files, [rule], source)
    assert rule.visited == ["f", "a", "g", "b", "d", "c", "e"]
    assert [(line, col, message) for _, line, col, message in found] == [
        (1, 1, "definition of f"), (2, 5, "name"), (3, 6, "name"), (4, 5, "definition of g"),
        (4, 14, "name"), (5, 1, "name"), (5, 4, "name")]


def test_a_visit_of_an_abstract_node_class_sees_its_subclasses(make_files):
    source = "import a\nif a:\n    pass\n"
    assert [(line, col) for _, line, col, _ in positions(make_files, [Statement()], source)] == [
        (1, 1), (2, 1), (3, 5)]


@pytest.mark.parametrize(
    "flags, name, expected",
    [
        ({}, "m.py", [1]),  # noqa comments apply by default
        ({"allow_noqa": False}, "m.py", [1, 2]),
        ({"test_only": True}, "m.py", []),
        ({"test_only": True}, "test_m.py", [1]),
    ],
)
def test_test_only_and_allow_noqa_apply(make_files, flags, name, expected):
    rule = type("Flagged", (PrintCall,), flags)()
    source = "print(1)\nprint(2)  # noqa: X100\n"
    assert [line for _, line, _, _ in positions(make_files, [rule], source, name)] == expected


@pytest.mark.parametrize(
    "source",
    [
        "def f(:\n    print(1)\n",
        "x = 1\0\nprint(x)\n",
        "-" * 10_000 + "1\n",
    ],
    ids=["syntax error", "null byte", "nested too deeply for Python's parser"],
)
def test_a_file_python_cannot_parse_gets_no_findings_and_no_warning(make_files, capfd, source):
    found = positions(make_files, [PrintCall()], "def g():\n    import os\n" + source)
    assert [code for code, *_ in found] == ["QV001"]  # the built-in rules still check it
    assert capfd.readouterr().err == ""


def test_the_compilers_warnings_are_not_shown(make_files, capfd):
    assert positions(make_files, [PrintCall()], "print('\\d')\n") == [
        ("X100", 1, 1, "print() call")]
    assert capfd.readouterr().err == ""


def test_the_rules_of_a_run_share_one_parse_per_file(make_files, monkeypatch):
    parsed = []
    real_parse = ast.parse
    monkeypatch.setattr(ast, "parse", lambda source, *a, **k: parsed.append(source) or
                        real_parse(source, *a, **k))
    make_files({"a.py": "print(a)\n", "b.py": "print(b)\n"})
    rules = [PrintCall(), NamesAndDefinitions(), Statement()]
    found = check_files(["a.py", "b.py"], rules)
    assert parsed == ["print(a)\n", "print(b)\n"]
    assert [(v.file_path, v.code, v.col) for v in found] == [
        ("a.py", "X100", 1), ("a.py", "X200", 1), ("a.py", "X200", 7), ("a.py", "X300", 1),
        ("b.py", "X100", 1), ("b.py", "X200", 1), ("b.py", "X200", 7), ("b.py", "X300", 1)]


@pytest.mark.parametrize("method, problem", [
    ("visit_Cal", r"Wrong\.visit_Cal: ast has no node class 'Cal'"),
    ("visit_Load", r"Wrong\.visit_Load: ast\.Load nodes are not visited"),
])
def test_a_visit_of_no_visited_node_class_is_refused_when_the_rule_is_defined(method, problem):
    with pytest.raises(TypeError, match=problem):
        type("Wrong", (AstRule,), {"code": "X1", method: lambda self, node: None})


def test_reporting_a_node_without_a_position_fails_the_rule(make_files, capfd):
    class ReportsArguments(PrintCall):
        def visit_arguments(self, node):
            self.report(node)

    make_files({"m.py": "def f(x): pass\n"})
    assert check_files(["m.py"], [ReportsArguments()]) == []
    assert "the node ast.arguments has no position to report" in capfd.readouterr().err
    with pytest.raises(RuntimeError, match="only from the visits"):
        PrintCall().report(ast.parse("x").body[0])


def test_threads_sharing_rule_objects_get_their_own_files_findings(make_files):
    make_files({f"m{i}.py": "x = 1\n" * i + "print(x)\n" * 500 for i in range(4)})
    rules = [PrintCall(), Statement()]
    expected = {i: repr(check_files([f"m{i}.py"], rules)) for i in range(4)}
    results = {}

    def worker(i):
        results[i] = {repr(check_files([f"m{i}.py"], rules)) for _ in range(10)}

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)  # switch threads as often as possible
    try:
        threads = [threading.Thread(target=worker, args=(i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert results == {i: {text} for i, text in expected.items()}


def test_explain_shows_an_ast_rules_own_docstring(make_files, monkeypatch, capsys):
    make_files({"my_rules.py": (
        "from qv_linter import AstRule\n\n"
        "class Documented(AstRule):\n    '''Calls of print() belong in scripts.'''\n    code = 'X1'\n\n"
        "class Undocumented(AstRule):\n    code = 'X2'\n")})
    monkeypatch.syspath_prepend(".")
    plugins = ["--plugin", "my_rules:Documented", "--plugin", "my_rules:Undocumented"]
    assert cli.main([*plugins, "--explain", "X1"]) == cli.CLEAN
    assert cli.main([*plugins, "--explain", "X2"]) == cli.CLEAN
    assert capsys.readouterr().out == (
        "Calls of print() belong in scripts.\nX2: no description is available.\n")


def test_the_readme_example_reports_byte_columns(make_files):
    readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()
    start = readme.index("    # my_rules.py\n", readme.index("### AST rules"))
    namespace = {}
    exec(textwrap.dedent(readme[start:].split("\n\nRun it with")[0]), namespace)
    found = positions(make_files, [namespace["NoPrint"]()], 'x = 1\ns = "é"; print(s)\n')
    assert found == [("X100", 2, 11, "print() call left in the code")]
