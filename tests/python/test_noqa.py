"""noqa comments as the check run applies them to findings."""

import pytest

from qv_linter import Violation, check_files


def reporter(plugin_rule, code, lines, allow_noqa=True, finding_code=None):
    """A plugin rule that reports `finding_code` (its own code by default) on `lines`."""
    def findings(path, text):
        return [Violation(path, line, 1, finding_code or code, "found") for line in lines]
    return plugin_rule(code=code, allow_noqa=allow_noqa, findings=findings)


def kept_lines(result, code=None):
    return [v.line for v in result if code is None or v.code == code]


@pytest.mark.parametrize(
    "comment, suppressed",
    [
        ("# noqa: ABC1", {"ABC1"}),
        ("#noqa:ABC1,DEF2", {"ABC1", "DEF2"}),
        ("# noqa: ABC1 , DEF2", {"ABC1", "DEF2"}),
        ("#\tnoqa:\tABC1\t,\tDEF2", {"ABC1", "DEF2"}),
        ("#\u00a0noqa:\u00a0ABC1\u00a0,\u00a0DEF2", {"ABC1", "DEF2"}),
        ("#\u3000noqa:\u2003ABC1\u202f,\u205fDEF2", {"ABC1", "DEF2"}),
        ("# noqa", set()),
        ("# noqa:", set()),
        ("# noqa: *", set()),
        ("# NOQA: ABC1", set()),
        ("# noqa : ABC1", set()),
        ("# noqa: abc1", set()),
        ("# noqa: ABC1 DEF2", {"ABC1"}),
        ("# noqa: ABC12", set()),
        ("# noqa: ABC1x", {"ABC1"}),
        ("# noqa: X, ABC1", set()),
        ("# noqa: DEF2  # noqa: ABC1", {"DEF2"}),
        ("# noqa: X, ABC1  # noqa: DEF2", {"DEF2"}),
        ("# noqa: \u200bABC1", set()),  # a zero-width space is no White_Space
    ],
)
def test_comment_forms(make_files, plugin_rule, comment, suppressed):
    make_files({"m.py": f"a = 0\ny = 1  {comment}\nb = 2\n"})
    rules = [reporter(plugin_rule, "ABC1", [1, 2, 3]), reporter(plugin_rule, "DEF2", [1, 2, 3])]
    result = check_files(["m.py"], rules)
    for code in ("ABC1", "DEF2"):
        expected = [1, 3] if code in suppressed else [1, 2, 3]
        assert kept_lines(result, code) == expected, code


def test_string_literal_counts_like_a_comment(make_files, plugin_rule):
    make_files({"m.py": "s = '# noqa: ABC1'\n"})
    assert check_files(["m.py"], [reporter(plugin_rule, "ABC1", [1])]) == []


@pytest.mark.parametrize(
    "text, line, kept",
    [
        ("a\r\nb\r\nx = 1  # noqa: ABC1\r\n", 3, False),
        ("a\r\nb\r\nx = 1  # noqa: DEF2,ABC1\r\n", 3, False),
        ("a\rx = 1  # noqa: ABC1\n", 1, False),  # a lone CR does not end a line
        ("a\rx = 1  # noqa: ABC1\n", 2, True),
        ("x = 1  # noqa: ABC1", 1, False),
        ("x = 1  # noqa: ABC1\n", 0, True),
        ("x = 1  # noqa: ABC1\n", 2, True),
        ("x = 1  # noqa: ABC1\n", 2**64 - 1, True),
        ("# noqa: ABC1\nx = 1\n", 2, True),  # the line before does not count
    ],
)
def test_line_of_the_finding(make_files, plugin_rule, text, line, kept):
    make_files({"m.py": text.encode()})
    result = check_files(["m.py"], [reporter(plugin_rule, "ABC1", [line])])
    assert kept_lines(result) == ([line] if kept else [])


def test_builtin_codes_need_a_plugin_that_allows_noqa(make_files, plugin_rule):
    make_files({"m.py": "def test_a():\n    import a  # noqa: QV001\n"
                        "    if x:  # noqa: QV002\n        pass\n"})
    builtin = [("QV001", 2), ("QV002", 3)]
    codes = lambda result: [(v.code, v.line) for v in result]
    assert codes(check_files(["m.py"], [])) == builtin
    assert codes(check_files(["m.py"], [plugin_rule(code="QV001", allow_noqa=False)])) == builtin
    assert codes(check_files(["m.py"], [plugin_rule(code="QV001", allow_noqa=1)])) == builtin
    assert codes(check_files(["m.py"], [plugin_rule(code="QV001", allow_noqa=True)])) == [("QV002", 3)]


def test_suppression_follows_the_findings_code(make_files, plugin_rule):
    make_files({"m.py": "x = 1  # noqa: ABC1, GHI3\n"})
    # A rule that allows noqa but reports another code: only codes in the
    # allowed set are suppressible, whichever rule reported them.
    rules = [reporter(plugin_rule, "ABC1", [1], finding_code="GHI3"),
             reporter(plugin_rule, "DEF2", [1], allow_noqa=False, finding_code="ABC1")]
    assert [v.code for v in check_files(["m.py"], rules)] == ["GHI3"]


def test_finding_under_another_path_text_is_kept(make_files, plugin_rule, project):
    make_files({"m.py": "x = 1  # noqa: ABC1\n"})
    def findings(path, text):
        return [Violation(str(project / path), 1, 1, "ABC1", "found"), Violation(path, 1, 1, "ABC1", "found")]
    result = check_files(["m.py"], [plugin_rule(code="ABC1", allow_noqa=True, findings=findings)])
    assert [v.file_path for v in result] == [str(project / "m.py")]


@pytest.mark.parametrize("code", ["abc1", "AB-1", "A", "QV 1"])
def test_codes_outside_the_pattern_are_never_suppressed(make_files, plugin_rule, code):
    make_files({"m.py": f"x = 1  # noqa: {code}, ABC1\n"})
    assert len(check_files(["m.py"], [reporter(plugin_rule, code, [1])])) == 1
