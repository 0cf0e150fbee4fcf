"""Finding the plugin rules to run: installed entry points and --plugin."""

import importlib
import importlib.metadata

ENTRY_POINT_GROUP = "qv_linter.rules"


class PluginError(Exception):
    """A plugin rule that cannot be loaded; its text is a one-line message."""


def one_line(error: BaseException) -> str:
    """The exception's type and text, with line breaks folded into spaces."""
    text = " ".join(str(error).split())
    name = type(error).__name__
    return f"{name}: {text}" if text else name


def load_plugin_rules(references=()) -> list:
    """The rule objects of installed entry points, then those named by references.

    A reference is "MODULE:NAME"; NAME may be dotted. The same reference named
    twice (say by an entry point and again on the command line) yields the
    rule once, since the engine would otherwise report its findings twice.
    """
    rules = []
    seen = set()
    for label, reference, load in _candidates(references):
        if reference in seen:
            continue
        seen.add(reference)
        rules.append(_as_rule(label, load))
    return rules


def _candidates(references):
    """(label for messages, reference, loader) for every plugin rule asked for."""
    for entry_point in importlib.metadata.entry_points(group=ENTRY_POINT_GROUP):
        origin = f" of {entry_point.dist.name}" if entry_point.dist else ""
        label = f"entry point '{entry_point.name}'{origin} ({entry_point.value})"
        yield label, f"{entry_point.module}:{entry_point.attr}", entry_point.load
    for reference in references:
        yield f"'{reference}'", reference, lambda reference=reference: _import_reference(reference)


def _import_reference(reference: str):
    module_name, colon, attribute_path = reference.partition(":")
    if not colon or not module_name or not attribute_path:
        raise PluginError(f"plugin '{reference}' must have the form MODULE:NAME")
    target = importlib.import_module(module_name)
    for attribute in attribute_path.split("."):
        target = getattr(target, attribute)
    return target


def _as_rule(label: str, load):
    """Load one plugin; a class is instantiated without arguments."""
    try:
        target = load()
        rule = target() if isinstance(target, type) else target
        missing = _missing_member(rule)
    except PluginError:
        raise
    except Exception as error:
        raise PluginError(f"cannot load plugin {label}: {one_line(error)}") from error
    if missing:
        raise PluginError(f"plugin {label} is not a rule: it has no '{missing}'")
    return rule


def _missing_member(rule):
    # The engine would refuse such an object too, but only once the run has
    # begun, and with a message that does not say which plugin was at fault.
    for member in ("code", "check"):
        if not hasattr(rule, member):
            return member
    return None
