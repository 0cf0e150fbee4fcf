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

