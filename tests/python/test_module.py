"""The module surface: initialisation, check_files' arguments and conversions."""

import inspect

import pytest

import qv_linter
from qv_linter import _internal, _native
from qv_linter import check_files


def test_module_exports():
    assert _internal.__all__ == ["Violation", "check_files"]
    assert qv_linter.check_files is _internal.check_files
    assert qv_linter.Violation is _internal.Violation
    assert _internal.__doc__ == ""
    assert check_files.__module__ == "qv_linter._internal"
    assert str(inspect.signature(check_files)) == "(paths, python_rules, config_path=None)"
    assert check_files.__doc__ is None


def test_native_module_shares_the_engines_library():
    assert _native.__name__ == "qv_linter._native"
    assert _native.__file__ == _internal.__file__


@pytest.mark.parametrize("paths, rules", [([], []), ((), ()), ([], ())])
def test_empty_sequences_give_an_empty_list(project, paths, rules):
    result = check_files(paths, rules)
    assert result == [] and type(result) is list


@pytest.mark.parametrize(
    "call",
    [
        lambda paths, rules: check_files(paths, rules),
        lambda paths, rules: check_files(paths, rules, None),
        lambda paths, rules: check_files(paths, rules, config_path=None),
        lambda paths, rules: check_files(python_rules=rules, paths=paths),
        lambda paths, rules: check_files(paths, rules, "."),
    ],
)
def test_config_path_forms_are_equivalent(make_files, plugin_rule, call):
    make_files({"a.py": "x = 1\n"})
    rule = plugin_rule(findings=lambda path, text: [qv_linter.Violation(path, 1, 1, "X100", "m")])
    assert [str(v) for v in call(["a.py"], [rule])] == ["a.py:1:1: X100 m"]


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (([], [], None, 1), {}, "check_files() takes from 2 to 3 positional arguments but 4 were given"),
        (([],), {}, "check_files() missing 1 required positional argument: 'python_rules'"),
        ((), {}, "check_files() missing 2 required positional arguments: 'paths' and 'python_rules'"),
        (([], []), {"paths": []}, "check_files() got multiple values for argument 'paths'"),
        (([], []), {"config": "."}, "check_files() got an unexpected keyword argument 'config'"),
    ],
)
def test_argument_binding_errors(args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        check_files(*args, **kwargs)
    assert str(caught.value) == message
    assert not getattr(caught.value, "__notes__", None)


class BrokenSequence:
    """Passes the sequence check but fails while iterating."""

    def __len__(self):
        raise RuntimeError("no length")

    def __getitem__(self, index):
        if index == 0:
            return "a.py"
        raise ValueError("iteration broke")


@pytest.mark.parametrize(
    "kwargs, error, message, note",
    [
        ({"paths": "src"}, TypeError, "a str cannot be converted to a list", "paths"),
        ({"paths": None}, TypeError, "'None' is not an instance of 'Sequence'", "paths"),
        ({"paths": {"a"}}, TypeError, "'set' object is not an instance of 'Sequence'", "paths"),
        ({"paths": {"a": 1}}, TypeError, "'dict' object is not an instance of 'Sequence'", "paths"),
        ({"paths": (p for p in [])}, TypeError, "'generator' object is not an instance of 'Sequence'", "paths"),
        ({"paths": ["a.py", 3]}, TypeError, "'int' object is not an instance of 'str'", "paths"),
        ({"paths": ["\udcff"]}, UnicodeEncodeError, None, "paths"),
        ({"paths": BrokenSequence()}, ValueError, "iteration broke", "paths"),
        ({"python_rules": "rule"}, TypeError, "a str cannot be converted to a list", "python_rules"),
        ({"python_rules": 5}, TypeError, "'int' object is not an instance of 'Sequence'", "python_rules"),
        ({"config_path": 5}, TypeError, "'int' object is not an instance of 'str'", "config_path"),
        ({"config_path": "\ud800"}, UnicodeEncodeError, None, "config_path"),
    ],
)
def test_conversion_errors_carry_a_note(project, kwargs, error, message, note):
    arguments = {"paths": [], "python_rules": [], **kwargs}
    with pytest.raises(error) as caught:
        check_files(**arguments)
    if message is not None:
        assert str(caught.value) == message
    assert caught.value.__notes__ == [f"while processing '{note}'"]


def test_paths_are_converted_before_anything_is_read(make_files, plugin_rule, capfd):
    make_files({"a.py": "x = 1\n"})
    rule = plugin_rule()
    with pytest.raises(TypeError) as caught:
        check_files(["a.py", 3], [rule], config_path=5)
    assert caught.value.__notes__ == ["while processing 'paths'"]
    assert rule.calls == []
    assert capfd.readouterr().err == ""


def test_plain_object_as_rule_fails_on_its_code(project):
    with pytest.raises(AttributeError, match="code"):
        check_files(["does-not-exist"], [object()])


def test_sequence_subclass_and_custom_sequence_are_accepted(make_files):
    make_files({"a.py": "x = 1\n"})

    class Paths:
        def __len__(self):
            return 1

        def __getitem__(self, index):
            if index:
                raise IndexError
            return "a.py"

    class Path(str):
        pass

    assert check_files(Paths(), []) == []
    assert check_files([Path("a.py")], []) == []
