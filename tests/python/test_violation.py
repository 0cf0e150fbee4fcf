"""The Violation class: construction, conversion errors, printed forms, type properties."""

import gc
import inspect
import weakref

import pytest

from qv_linter import Violation

MESSAGE = "Imports must be at module top level"


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def test_printed_forms_have_no_quotes():
    v = Violation("a.py", 3, 5, "QV001", MESSAGE)
    assert str(v) == f"a.py:3:5: QV001 {MESSAGE}"
    assert repr(v) == f"Violation(a.py, 3, 5, QV001, {MESSAGE})"


def test_empty_values_print_as_they_are():
    v = Violation("", 0, 0, "", "")
    assert repr(v) == "Violation(, 0, 0, , )"
    assert str(v) == ":0:0:  "


def test_texts_come_out_unchanged():
    message = 'line one\nsays "hi" with a \\ and caf\u00e9'
    v = Violation("d/\u00e9.py", 1, 2, "X1", message)
    assert v.message == message
    assert str(v).endswith(message)
    assert repr(v) == f"Violation(d/\u00e9.py, 1, 2, X1, {message})"


def test_keywords_in_any_order_equal_positions():
    by_keyword = Violation(message="m", code="C", col=2, line=1, file_path="f")
    by_position = Violation("f", 1, 2, "C", "m")
    fields = ("file_path", "line", "col", "code", "message")
    assert [getattr(by_keyword, f) for f in fields] == [getattr(by_position, f) for f in fields]


@pytest.mark.parametrize(
    "value, stored",
    [(True, 1), (False, 0), (Index(7), 7), (2**64 - 1, 2**64 - 1), (0, 0)],
)
def test_integer_conversion(value, stored):
    v = Violation("f", value, value, "C", "m")
    assert (v.line, v.col) == (stored, stored)
    assert str(v) == f"f:{stored}:{stored}: C m"


@pytest.mark.parametrize(
    "arguments, error, note",
    [
        (("f", -1, 1, "C", "m"), OverflowError, "line"),
        (("f", 2**64, 1, "C", "m"), OverflowError, "line"),
        (("f", 1.0, 1, "C", "m"), TypeError, "line"),
        (("f", "1", 1, "C", "m"), TypeError, "line"),
        (("f", 1, Index(-3), "C", "m"), OverflowError, "col"),
        ((None, 1, 1, "C", "m"), TypeError, "file_path"),
        (("f", 1, 1, b"C", "m"), TypeError, "code"),
        (("f", 1, 1, "C", "\ud800"), UnicodeEncodeError, "message"),
    ],
)
def test_conversion_errors_carry_the_parameter_note(arguments, error, note):
    with pytest.raises(error) as caught:
        Violation(*arguments)
    assert caught.value.__notes__ == [f"while processing '{note}'"]


def test_text_type_error_names_str():
    with pytest.raises(TypeError, match=r"'NoneType' object is not an instance of 'str'"):
        Violation(None, 1, 1, "C", "m")


def test_first_failing_argument_wins():
    with pytest.raises(TypeError) as caught:
        Violation(None, -1, 1, "C", "m")
    assert caught.value.__notes__ == ["while processing 'file_path'"]


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (("f", 1, 1, "C", "m", "x"), {}, "takes 5 positional arguments but 6 were given"),
        (("f", 1, 1, "C"), {}, "missing 1 required positional argument: 'message'"),
        ((), {}, "missing 5 required positional arguments"),
        (("f", 1, 1, "C", "m"), {"line": 1}, "got multiple values for argument 'line'"),
        (("f", 1, 1, "C", "m"), {"colour": 1}, "got an unexpected keyword argument 'colour'"),
    ],
)
def test_argument_binding_errors_name_the_constructor(args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        Violation(*args, **kwargs)
    assert str(caught.value).startswith("Violation.__new__()")
    assert message in str(caught.value)


def test_instances_are_immutable_and_have_no_dict():
    v = Violation("f", 1, 2, "C", "m")
    with pytest.raises(AttributeError):
        v.line = 3
    with pytest.raises(AttributeError):
        v.extra = 1
    assert not hasattr(v, "__dict__")


def test_identity_semantics():
    a = Violation("f", 1, 2, "C", "m")
    b = Violation("f", 1, 2, "C", "m")
    assert a != b and a == a
    assert len({a, b, a}) == 2
    assert {a: 1}[a] == 1
    with pytest.raises(TypeError):
        sorted([a, b])


def test_type_properties():
    assert Violation.__module__ == "builtins"
    assert Violation.__qualname__ == "Violation"
    assert str(inspect.signature(Violation)) == "(file_path, line, col, code, message)"
    assert Violation.__doc__ is None or Violation.__doc__ == ""
    assert not gc.is_tracked(Violation("f", 1, 1, "C", "m"))
    with pytest.raises(TypeError):
        type("Sub", (Violation,), {})
    with pytest.raises(TypeError):
        weakref.ref(Violation("f", 1, 1, "C", "m"))
