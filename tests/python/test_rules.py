"""The built-in rules QV001 and QV002 as check_files reports them."""

import pytest

from qv_linter import check_files

INLINE = "Imports must be at module top level"
IF_IN_TEST = "if statements are not allowed in test functions"


def findings(make_files, source, name="m.py"):
    """(code, line, col) of every finding in one file of the given source."""
    make_files({name: source})
    return [(v.code, v.line, v.col) for v in check_files([name], [])]


@pytest.mark.parametrize(
    "source, expected",
    [
        ("", []),
        ("from __future__ import annotations\nimport a; import b\nfrom c import d\n", []),
        ("def f():\n    import os\n", [(2, 5)]),
        ("if TYPE_CHECKING:\n    from a import b\n", [(2, 5)]),
        ("if __name__ == '__main__':\n    import a\nelse:\n    import b\n", [(2, 5), (4, 5)]),
        ("try:\n    import a\nexcept ImportError:\n    a = None\n", [(2, 5)]),
        ("with c:\n    import a\nfor i in x:\n    import b\nwhile y:\n    import c\n",
         [(2, 5), (4, 5), (6, 5)]),
        ("match x:\n    case 1:\n        import a\n", [(3, 9)]),
        ("class C:\n    import a\n", [(2, 5)]),
        ("def f():\n    from __future__ import annotations\n", [(2, 5)]),
        ("def f():\n    import a; import b\n", [(2, 5), (2, 15)]),
        # Columns count bytes: "é" is two, "€" three.
        ("def f():\n    'é'; import a\n", [(2, 11)]),
        ("def f():\n    '€'; x = '€'; import a\n", [(2, 23)]),
        ("def f():\n    import a\n    if x:\n        import b\nclass C:\n    import c\n",
         [(2, 5), (4, 9), (6, 5)]),
    ],
)
def test_inline_imports(make_files, source, expected):
    assert findings(make_files, source) == [("QV001", line, col) for line, col in expected]


@pytest.mark.parametrize(
    "source, expected",
    [
        ("def test_a():\n    if x:\n        pass\n", [(2, 5)]),
        ("def check():\n    if x:\n        pass\n", []),
        ("def test():\n    if x:\n        pass\n", []),
        ("def testit():\n    if x:\n        pass\n", []),
        ("def Test_it():\n    if x:\n        pass\n", []),
        ("def test_():\n    if x:\n        pass\n", [(2, 5)]),
        ("def test_é():\n    s = 'ü'; y = 1\n    z = 'ö'\n    if x: pass\n", [(4, 5)]),
        ("class Widget:\n    def test_a(self):\n        if x:\n            pass\n", [(3, 9)]),
        ("async def test_a():\n    if x:\n        pass\n", [(2, 5)]),
        ("class T:\n    @staticmethod\n    async def test_a():\n        if x: pass\n", [(4, 9)]),
        ("def test_a():\n    if a:\n        pass\n    elif b:\n        pass\n"
         "    elif c:\n        pass\n    else:\n        pass\n", [(2, 5)]),
        ("def test_a():\n    if a:\n        pass\n    else:\n        if b:\n            pass\n",
         [(2, 5), (5, 9)]),
        ("def test_a():\n    y = 1 if a else 2\n    z = [i for i in y if i]\n    assert z\n", []),
        ("def test_a():\n    match y:\n        case 1 if z:\n            pass\n", []),
        ("def test_a():\n    def helper():\n        if x:\n            pass\n", [(3, 9)]),
        ("def test_a():\n    class K:\n        if x:\n            pass\n", [(3, 9)]),
        ("def test_a():\n    def test_b():\n        if x:\n            pass\n", [(3, 9)]),
        ("def helper():\n    def test_b():\n        if x:\n            pass\n", [(3, 9)]),
        ("if x:\n    def test_a():\n        if y: pass\n", [(3, 9)]),
        ("if x:\n    pass\n", []),
    ],
)
def test_ifs_in_tests(make_files, source, expected):
    assert findings(make_files, source) == [("QV002", line, col) for line, col in expected]


def test_module_level_if_in_a_test_file_is_not_reported(make_files):
    assert findings(make_files, "if x:\n    pass\n", name="test_m.py") == []


def test_findings_carry_both_messages_imports_first(make_files):
    make_files({"m.py": "def test_a():\n    if x:\n        import a\n"})
    result = check_files(["m.py"], [])
    assert [(v.file_path, v.line, v.col, v.code, v.message) for v in result] == [
        ("m.py", 3, 9, "QV001", INLINE),
        ("m.py", 2, 5, "QV002", IF_IN_TEST),
    ]



# Whatever the parser makes of a file, the walk takes it as parsed: deep
# trees must not exhaust the C stack, and odd bytes must not raise.
@pytest.mark.parametrize(
    "source, expected",
    [
        (b"def test_a():\n    import a\n    x = " + b"[" * 50_000 + b"]" * 50_000 + b"\n",
         [("QV001", 2, 5)]),
        (b"def test_a():\n    import a\n    x = " + b"(" * 50_000 + b"\n", [("QV001", 2, 5)]),
        (b"x = " + b"lambda: " * 20_000 + b"1\ndef f():\n    import a\n", [("QV001", 3, 5)]),
        # As deep as Python nests blocks, and far deeper than the grammar's
        # indentation scanner tracks.
        (b"def test_a():\n" + b"".join(b" " * i + b"if x:\n" for i in range(1, 101))
         + b" " * 101 + b"import a\n",
         [("QV001", 102, 102)] + [("QV002", i, i) for i in range(2, 102)]),
        (b"def test_a():\n" + b"".join(b" " * i + b"if x:\n" for i in range(1, 1501))
         + b" " * 1501 + b"import a\n", [("QV001", 1502, 1502)]),
        (b"def test_a(:\n    if x\n        import a\nclass\n  import b\n", []),
        (b"def test_a():\n    if x:\0 import a\n", [("QV001", 2, 12), ("QV002", 2, 5)]),
        # The byte-order mark counts as three bytes of the first line.
        (b"\xef\xbb\xbfdef f(): import a\n", [("QV001", 1, 13)]),
        # Rows end at line feeds only; the grammar does not build the if
        # statement of a file with bare carriage returns.
        (b"def test_a():\r    import a\r    if x:\r        pass\r", [("QV001", 1, 19)]),
        (b"def f(): import a; s = '" + b"# noqa: " * 150_000 + b"'\n", [("QV001", 1, 10)]),
    ],
    ids=["brackets", "unclosed", "lambdas", "blocks", "deeper-blocks", "syntax-errors",
         "nul", "bom", "bare-cr", "long-line"],
)
def test_unusual_sources(make_files, source, expected):
    assert findings(make_files, source) == expected


def test_large_file(make_files):
    # About 20 MB, most of it one string literal so that parsing stays quick.
    source = (b"def test_a():\n    import a\n    if x:\n        pass\ns = '''"
              + b"text\n" * 4_000_000 + b"'''\ndef f():\n    import b\n")
    assert findings(make_files, source) == [
        ("QV001", 2, 5), ("QV001", 4_000_007, 5), ("QV002", 3, 5)]
