"""The check run with plugin rules: order of reads, warnings, conversions, results."""

import io
import sys

import pytest

from qv_linter import Violation, check_files


def finding(path, line=1, code="X100", message="m"):
    return Violation(path, line, 1, code, message)


def one_finding(path, text):
    return [finding(path)]


class Recorder:
    """A plugin rule that logs every attribute read of the protocol."""

    def __init__(self, log, name="r", code="X100", test_only=False, allow_noqa=False):
        self._log, self._name = log, name
        self._values = {"code": code, "test_only": test_only, "allow_noqa": allow_noqa}

    def __getattr__(self, attribute):
        if attribute.startswith("_"):
            raise AttributeError(attribute)
        self._log.append(f"{self._name}.{attribute}")
        if attribute == "check":
            return lambda path, text: [finding(path, code=self._values["code"])]
        return self._values[attribute]


def test_attribute_reads_follow_the_run_order(make_files):
    make_files({"a.py": "x = 1\n", "b.py": "y = 2\n", "bad.py": b"\xff\n"})
    log = []
    rules = [Recorder(log, "r1"), Recorder(log, "r2")]
    result = check_files(["a.py", "bad.py", "b.py"], rules)
    # Built-in rules are active, so step 3 reads no plugin; allow_noqa once per
    # run; per file read: code, test_only, check; nothing for the unreadable file.
    assert log == [
        "r1.code", "r1.allow_noqa", "r2.code", "r2.allow_noqa",
        "r1.code", "r1.test_only", "r1.check", "r2.code", "r2.test_only", "r2.check",
        "r1.code", "r1.test_only", "r1.check", "r2.code", "r2.test_only", "r2.check",
    ]
    assert [str(v) for v in result] == ["a.py:1:1: X100 m"] * 2 + ["b.py:1:1: X100 m"] * 2


def test_results_are_new_objects_with_the_same_values(make_files, plugin_rule):
    make_files({"a.py": "x = 1\n"})
    returned = finding("somewhere/else.py", line=9, code="OTHER", message="kept as it is")
    [result] = check_files(["a.py"], [plugin_rule(findings=[returned])])
    assert result is not returned
    assert type(result) is Violation
    assert str(result) == str(returned) == "somewhere/else.py:9:1: OTHER kept as it is"


def test_order_follows_paths_then_rules(make_files, plugin_rule):
    make_files({"a.py": "x = 1\n", "b.py": "x = 1\n"})
    first = plugin_rule(code="P1", findings=lambda p, t: [finding(p, 2, "P1"), finding(p, 1, "P1")])
    second = plugin_rule(code="P2", findings=lambda p, t: [finding(p, 1, "P2")])
    result = check_files(["b.py", "a.py", "b.py"], [first, second, first])
    assert [f"{v.file_path}:{v.line}:{v.code}" for v in result] == [
        f"{path}:{line}:{code}"
        for path in ("b.py", "a.py", "b.py")
        for line, code in ((2, "P1"), (1, "P1"), (1, "P2"), (2, "P1"), (1, "P1"))
    ]


def test_plugin_receives_path_text_and_exact_text(make_files, plugin_rule):
    text = "\ufeffx = 1\r\ny = '\u00e9'\r"
    make_files({"a.py": text.encode("utf-8")})
    seen = []
    check_files(["a.py"], [plugin_rule(findings=lambda p, t: seen.append((p, t)) or [])])
    assert seen == [("a.py", text)]


class Failing(Exception):
    pass


class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("no text")


def raiser(exception):
    def check(path, text):
        raise exception

    return check


@pytest.mark.parametrize(
    "check, text",
    [
        (raiser(ValueError("boom")), "ValueError: boom"),
        (raiser(Failing("two\nlines")), "Failing: two\nlines"),
        (raiser(Unprintable()), "Unprintable: <exception str() failed>"),
    ],
)
def test_failing_check_warns_and_the_run_goes_on(make_files, plugin_rule, capfd, check, text):
    make_files({"a.py": "x = 1\n", "b.py": "x = 1\n"})

    def flaky(path, source):
        if path == "a.py":
            check(path, source)
        return [finding(path)]

    good = plugin_rule(code="G1", findings=lambda p, t: [finding(p, code="G1")])
    result = check_files(["a.py", "b.py"], [plugin_rule(check=flaky), good])
    assert capfd.readouterr().err == f"Warning: plugin rule X100 failed on a.py: {text}\n"
    assert [(v.file_path, v.code) for v in result] == [
        ("a.py", "G1"), ("b.py", "X100"), ("b.py", "G1"),
    ]


def test_missing_check_method_warns_on_every_file(make_files, capfd):
    make_files({"a.py": "", "b.py": ""})

    class NoCheck:
        code, test_only, allow_noqa = "X1", False, False

    assert check_files(["a.py", "b.py"], [NoCheck()]) == []
    err = capfd.readouterr().err.splitlines()
    assert err == [
        f"Warning: plugin rule X1 failed on {p}: AttributeError: 'NoCheck' object has no attribute 'check'"
        for p in ("a.py", "b.py")
    ]


def gen(path):
    yield finding(path)


@pytest.mark.parametrize(
    "returned, message",
    [
        (lambda p: None, "'None' is not an instance of 'Sequence'"),
        (lambda p: gen(p), "'generator' object is not an instance of 'Sequence'"),
        (lambda p: {finding(p)}, "'set' object is not an instance of 'Sequence'"),
        (lambda p: finding(p), "'Violation' object is not an instance of 'Sequence'"),
        (lambda p: "a.py:1:1", "a str cannot be converted to a list"),
        (lambda p: [finding(p), "text"], "'str' object is not an instance of 'Violation'"),
        (lambda p: [finding(p)] * 3 + [object()], "'object' object is not an instance of 'Violation'"),
    ],
)
def test_invalid_results_warn_and_keep_nothing(make_files, plugin_rule, capfd, returned, message):
    make_files({"a.py": ""})
    result = check_files(["a.py"], [plugin_rule(findings=lambda p, t: returned(p))])
    assert result == []
    assert capfd.readouterr().err == (
        f"Warning: plugin rule X100 returned invalid result for a.py: TypeError: {message}\n"
    )


def test_tuple_and_empty_results_are_accepted(make_files, plugin_rule, capfd):
    make_files({"a.py": ""})
    as_tuple = plugin_rule(findings=lambda p, t: (finding(p, 2), finding(p, 1)))
    empty = plugin_rule(findings=lambda p, t: [])
    assert [v.line for v in check_files(["a.py"], [as_tuple, empty])] == [2, 1]
    assert capfd.readouterr().err == ""


class NumpyLikeBool:
    """Stands in for NumPy's bool scalar: same type name and module."""

    def __init__(self, value):
        self.value = value

    def __bool__(self):
        return self.value


NumpyLikeBool.__name__ = NumpyLikeBool.__qualname__ = "bool_"
NumpyLikeBool.__module__ = "numpy"


@pytest.mark.parametrize(
    "value, runs",
    [(True, False), (False, True), (NumpyLikeBool(True), False), (NumpyLikeBool(False), True)],
)
def test_test_only_accepts_booleans_and_numpy_bool(make_files, plugin_rule, value, runs):
    make_files({"a.py": ""})
    rule = plugin_rule(test_only=value, findings=one_finding)
    assert len(check_files(["a.py"], [rule])) == (1 if runs else 0)


@pytest.mark.parametrize("value", [1, 0, "yes", None, 1.0])
def test_test_only_of_another_type_ends_the_run(make_files, plugin_rule, value):
    make_files({"a.py": "", "b.py": ""})
    rule = plugin_rule(test_only=value, findings=one_finding)
    with pytest.raises(TypeError, match="is not an instance of 'bool'"):
        check_files(["a.py", "b.py"], [rule])
    assert rule.calls == []


def test_missing_test_only_fails_only_when_a_file_reaches_it(make_files):
    make_files({"a.py": ""})

    class Partial:
        code, allow_noqa = "X1", False

        def check(self, path, text):
            return []

    assert check_files(["missing.py"], [Partial()]) == []
    with pytest.raises(AttributeError, match="test_only"):
        check_files(["a.py"], [Partial()])


@pytest.mark.parametrize("allow_noqa", [1, "yes", None, "missing"])
def test_odd_allow_noqa_counts_as_false_silently(make_files, capfd, allow_noqa):
    make_files({"a.py": "x = 1  # noqa: X100\n"})

    class Rule:
        code, test_only = "X100", False

        def check(self, path, text):
            return one_finding(path, text)

    if allow_noqa != "missing":
        Rule.allow_noqa = allow_noqa
    assert len(check_files(["a.py"], [Rule()])) == 1
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("code", [5, None, b"X1", "\ud800"])
def test_unreadable_code_ends_the_run_even_without_files(project, plugin_rule, code):
    with pytest.raises((TypeError, UnicodeEncodeError)):
        check_files([], [plugin_rule(code=code)])


def test_code_property_raising_ends_the_run_with_its_exception(make_files):
    make_files({"a.py": ""})
    reads = []

    class Flaky:
        test_only = allow_noqa = False

        @property
        def code(self):
            reads.append(1)
            if len(reads) > 1:
                raise LookupError("gone")
            return "X1"

        def check(self, path, text):
            return one_finding(path, text)

    with pytest.raises(LookupError, match="gone"):
        check_files(["a.py"], [Flaky()])
    assert len(reads) == 2


def test_unreadable_file_warning(make_files, plugin_rule, capfd):
    make_files({"bad.py": b"x = '\xff'\n", "good.py": ""})
    rule = plugin_rule(findings=one_finding)
    result = check_files(["bad.py", "good.py"], [rule])
    assert rule.calls == ["good.py"]
    assert [v.file_path for v in result] == ["good.py"]
    assert capfd.readouterr().err == (
        "Warning: could not read bad.py: stream did not contain valid UTF-8\n"
    )


def test_warnings_bypass_sys_stderr(make_files, plugin_rule, capfd, monkeypatch):
    make_files({"bad.py": b"\xff"})
    replacement = io.StringIO()
    monkeypatch.setattr(sys, "stderr", replacement)
    check_files(["bad.py"], [plugin_rule()])
    assert replacement.getvalue() == ""
    assert "could not read bad.py" in capfd.readouterr().err


def test_noqa_codes_are_read_before_any_file(make_files):
    make_files({"a.py": ""})
    log = []
    bad = Recorder(log, "bad")
    bad._values["allow_noqa"] = property  # not a bool: counts as false
    rules = [Recorder(log, "ok"), bad]
    check_files(["a.py"], rules)
    assert log[:4] == ["ok.code", "ok.allow_noqa", "bad.code", "bad.allow_noqa"]


@pytest.mark.parametrize("exception", [KeyboardInterrupt, SystemExit])
@pytest.mark.parametrize("where", ["check", "result", "allow_noqa", "code in the active-rule check"])
def test_interrupts_from_plugins_end_the_run(make_files, capfd, exception, where):
    make_files({"a.py": "", "pyproject.toml": '[tool.qv-lint]\nselect = ["X1"]\n'})

    class Result:
        def __len__(self):
            return 1

        def __getitem__(self, index):
            raise exception

    class Interrupting:
        test_only = False
        reads = 0

        @property
        def code(self):
            Interrupting.reads += 1
            if where == "code in the active-rule check" and Interrupting.reads == 1:
                raise exception
            return "X1"

        @property
        def allow_noqa(self):
            if where == "allow_noqa":
                raise exception
            return False

        def check(self, path, text):
            if where == "check":
                raise exception
            return Result()

    with pytest.raises(exception):
        check_files(["a.py"], [Interrupting()])
    assert capfd.readouterr().err == ""


def test_active_rule_check_reads_plugin_codes_only_when_no_builtin_is_active(make_files, capfd):
    make_files({"a.py": "", "pyproject.toml": '[tool.qv-lint]\nselect = ["X100"]\n'})
    log = []
    rules = [Recorder(log, "r1", code="Y1"), Recorder(log, "r2"), Recorder(log, "r3")]
    check_files(["a.py"], rules)
    # Step 3 stops at the first active rule (r2); then allow_noqa of every rule.
    assert log[:8] == [
        "r1.code", "r2.code",
        "r1.code", "r1.allow_noqa", "r2.code", "r2.allow_noqa", "r3.code", "r3.allow_noqa",
    ]
    # Per file: a rule that is not selected is not asked for test_only.
    assert log[8:] == ["r1.code", "r2.code", "r2.test_only", "r2.check", "r3.code", "r3.test_only", "r3.check"]
    assert capfd.readouterr().err == ""


def test_a_directory_given_twice_is_reported_twice(make_files):
    make_files({"src/a.py": "def f():\n    import os\n", "src/b.py": "if x:\n    import re\n"})
    once = [str(v) for v in check_files(["src"], [])]
    assert once == [
        "src/a.py:2:5: QV001 Imports must be at module top level",
        "src/b.py:2:5: QV001 Imports must be at module top level",
    ]
    assert [str(v) for v in check_files(["src", "src"], [])] == once * 2


@pytest.mark.parametrize("order", [["a.py", "b.py"], ["b.py", "a.py"]])
def test_suppression_looks_up_the_finding_s_own_file(make_files, plugin_rule, order):
    make_files({"a.py": "x = 1  # noqa: X1\n", "b.py": "y = 2\n"})

    def about_a(path, text):
        return [finding("a.py", code="X1")] if path == "b.py" else []

    rule = plugin_rule(code="X1", allow_noqa=True, findings=about_a)
    assert check_files(order, [rule]) == []
    unsuppressible = plugin_rule(code="X1", findings=about_a)
    assert len(check_files(order, [unsuppressible])) == 1
