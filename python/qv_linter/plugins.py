"""Finding the plugin rules to run: installed entry points and --plugin."""

import importlib
import importlib.metadata
import os
import re
import sys

from qv_linter import _native, syntax

ENTRY_POINT_GROUP = "qv_linter.rules"

# The module each loaded plugin rule's reference or entry point names, by
# the rule's id(): the rules live as long as the command.
_SOURCE_MODULES = {}

# The codes that noqa comments can name.
CODE_FORM = re.compile(r"[A-Z][A-Z0-9]+")

# The package's own native rule types: the check run recognises them by
# their exact type and runs them on the tree it has parsed, so they are
# passed on unwrapped.
NATIVE_RULE_TYPES = (_native.QueryRule, _native.TreeErrorRule)


class PluginError(Exception):
    """A plugin rule that cannot be loaded; its text is a one-line message."""


class PluginExit(Exception):
    """A plugin rule's check raised SystemExit or another exception that asks
    the program to stop: only that rule failed, on that file."""


def one_line(error: BaseException) -> str:
    """The exception's type and text, with line breaks folded into spaces."""
    text = " ".join(str(error).split())
    name = type(error).__name__
    return f"{name}: {text}" if text else name


def load_plugin_rules(references=(), entry_points=True) -> list:
    """The rule objects of installed entry points (unless entry_points is
    false), then those named by references.

    A reference is "MODULE:NAME"; NAME may be dotted. The same reference named
    twice (say by an entry point and again on the command line) yields the
    rule once, since the engine would otherwise report its findings twice.
    """
    rules = []
    seen = set()
    for label, reference, load in _candidates(references, entry_points):
        if reference in seen:
            continue
        seen.add(reference)
        rule = _as_rule(label, load)
        _SOURCE_MODULES[id(rule)] = reference.partition(":")[0]
        rules.append(rule)
    return rules


def source_module(rule):
    """The name of the module that the rule's reference or entry point
    names, if load_plugin_rules loaded it."""
    return _SOURCE_MODULES.get(id(rule))


def _candidates(references, entry_points=True):
    """(label for messages, reference, loader) for every plugin rule asked for."""
    for entry_point in importlib.metadata.entry_points(group=ENTRY_POINT_GROUP) \
            if entry_points else ():
        origin = f" of {entry_point.dist.name}" if entry_point.dist else ""
        label = f"entry point '{entry_point.name}'{origin} ({entry_point.value})"
        yield label, f"{entry_point.module}:{entry_point.attr}", entry_point.load
    for reference in references:
        yield f"'{reference}'", reference, lambda reference=reference: _import_reference(reference)


def _import_reference(reference: str):
    module_name, colon, attribute_path = reference.partition(":")
    if not colon or not module_name or not attribute_path:
        raise PluginError(f"plugin '{reference}' must have the form MODULE:NAME")
    _look_in_current_directory()
    target = importlib.import_module(module_name)
    for attribute in attribute_path.split("."):
        target = getattr(target, attribute)
    return target


def _look_in_current_directory():
    # As `python -m` does; the installed script starts with its own directory
    # on the path instead, and a plugin module beside the project would not
    # be found.
    here = os.getcwd()
    if "" not in sys.path and here not in sys.path:
        sys.path.insert(0, here)


def for_engine(rules) -> list:
    """What check_files is given for these plugin rules: each behind its
    guard, then the engine's syntax-error rule."""
    return guarded(rules) + [syntax.syntax_error_rule()]


def guarded(rules) -> list:
    """The rules as the engine is to run them: a Python rule behind a guard
    (see _GuardedRule), the package's own native rules as they are."""
    return [rule if type(rule) in NATIVE_RULE_TYPES else _guarded(rule) for rule in rules]


def _guarded(rule):
    # The members were checked when the rule was loaded; a property may
    # still answer differently now.
    return _as_rule(f"{rule!r}", lambda: _GuardedRule(rule, *_checked_members(rule)))


def _as_rule(label: str, load):
    """Load one plugin and check it; a class is instantiated without arguments."""
    try:
        target = load()
        rule = target() if isinstance(target, type) else target
        if type(rule) not in NATIVE_RULE_TYPES and type(rule).__module__ != __name__:
            _checked_members(rule)
        return rule
    except (PluginError, KeyboardInterrupt):
        raise
    except _NotARule as fault:
        raise PluginError(f"plugin {label} is not a rule: {fault}") from None
    except BaseException as error:  # a SystemExit at import fails this plugin only
        raise PluginError(f"cannot load plugin {label}: {one_line(error)}") from error


class _NotARule(Exception):
    pass


def _checked_members(rule):
    """The code and flags, read once and checked here, where the plugin can
    be named: the engine would refuse the same faults only once the run has
    begun, or count a flag that is not a bool as false without a word."""
    for member in ("code", "check"):
        if not hasattr(rule, member):
            raise _NotARule(f"it has no '{member}'")
    if not callable(rule.check):
        raise _NotARule("its 'check' cannot be called")
    code = rule.code
    if not (isinstance(code, str) and CODE_FORM.fullmatch(code)):
        raise _NotARule(f"its 'code' must be a text such as \"X100\", not {code!r}")
    if not hasattr(rule, "test_only"):
        raise _NotARule("it has no 'test_only'")
    test_only = _flag(rule, "test_only")
    allow_noqa = _flag(rule, "allow_noqa") if hasattr(rule, "allow_noqa") else False
    return str(code), test_only, allow_noqa


def _flag(rule, name) -> bool:
    value = getattr(rule, name)
    kind = type(value)
    if kind is bool or (kind.__module__ == "numpy" and kind.__name__ in ("bool", "bool_")):
        return bool(value)
    raise _NotARule(f"its '{name}' must be True or False, not {value!r}")


class _GuardedRule:
    """A plugin rule as the engine sees it: the code and flags read once and
    checked, and a check whose SystemExit fails the rule, not the command.
    KeyboardInterrupt still passes, and ends the run."""

    __slots__ = ("code", "test_only", "allow_noqa", "_rule")

    def __init__(self, rule, code, test_only, allow_noqa):
        self._rule = rule
        self.code = code
        self.test_only = test_only
        self.allow_noqa = allow_noqa

    def check(self, path, text):
        try:
            return self._rule.check(path, text)
        except (Exception, KeyboardInterrupt):
            raise
        except BaseException as error:
            raise PluginExit(one_line(error)) from error

    def __repr__(self):
        return f"<plugin rule {self.code}: {self._rule!r}>"
