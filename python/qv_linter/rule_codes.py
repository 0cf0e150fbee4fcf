"""Rule codes as a run uses them: each rule's own, and those a selection names.

A code that names no rule selects or ignores nothing, silently: a typo in
`select` turns every rule off, one in `ignore` leaves a rule on. So a code
that no rule of the run has, and a text that is no code at all, stop the
command. A pattern ending in "*" that matches no rule only warns: shared
configurations name families of rules that a project may not use.
"""

import dataclasses
import re

from qv_linter._native import QueryRule
from qv_linter.project import configured_section

# A rule code or pattern: an upper-case letter, then upper-case letters or
# digits, maybe ending in "*"; or "*" alone.
PATTERN_FORM = re.compile(r"[A-Z][A-Z0-9]*\*?|\*")

PATTERN_HELP = ("an upper-case letter, then upper-case letters or digits, "
                "maybe ending in *; or * alone")


@dataclasses.dataclass(frozen=True)
class Named:
    """A code pattern and where it was given: "--select", "pyproject.toml: `ignore`"."""

    where: str
    pattern: str


def selection_problems(named, codes) -> tuple[list[str], list[str]]:
    """(errors, warnings) about the patterns named, given the codes of the
    rules they select among."""
    errors, warnings = [], []
    for item in named:
        pattern = item.pattern
        if not isinstance(pattern, str) or not PATTERN_FORM.fullmatch(pattern):
            errors.append(f"{item.where}: {_quoted(pattern)} is not a rule code or pattern "
                          f"({PATTERN_HELP})")
        elif pattern.endswith("*"):
            if not any(code.startswith(pattern[:-1]) for code in codes):
                warnings.append(f"{item.where}: \"{pattern}\" matches no rule")
        elif pattern not in codes:
            errors.append(f"{item.where}: no rule has the code \"{pattern}\"")
    return errors, warnings


def named_in_section(section: dict, shown: str) -> list[Named]:
    """The code patterns of a configuration section, as the engine reads it."""
    named = [Named(f"{shown}: `{key}`", pattern)
             for key in ("select", "ignore") for pattern in section.get(key, [])]
    for glob, patterns in section.get("per-file-ignores", {}).items():
        named += [Named(f"{shown}: `per-file-ignores` {_quoted(glob)}", pattern)
                  for pattern in patterns]
    return named


def code_clashes(labelled_codes) -> list[str]:
    """Errors for codes that more than one rule has, given (label, code)
    pairs in the order the rules run; the built-in rules come first."""
    first = {}
    errors = []
    for label, code in labelled_codes:
        if code in first:
            errors.append(f"two rules have the code {code}: {first[code]} and {label}")
        else:
            first[code] = label
    return errors


def _quoted(value) -> str:
    return f"\"{value}\"" if isinstance(value, str) else repr(value)


def run_problems(builtin_codes, rules, rules_of, declared_of, options, shown) -> tuple[list, list]:
    """(errors, warnings) about the codes of a run, each once: codes that
    more than one rule has, and codes of the selection that name no rule.

    `rules` are the plugin rules of the command line, `rules_of` maps each
    project to its plugin rules (those and its configuration's), `declared_of`
    each project to its query rules, `options` each selection option to its
    patterns; `shown` gives a configuration file's path as messages show it.
    """
    builtin = [("a built-in rule", code) for code in builtin_codes]
    plugins = [(f"the plugin rule {_label(rule)}", str(rule.code)) for rule in rules]
    errors = code_clashes(builtin + plugins)
    warnings = []
    every_code = {code for _, code in builtin + plugins}
    for project, declared in declared_of.items():
        if project.config_file is None:
            continue  # no file: no query rules, and nothing selected
        where = shown(project.config_file)
        project_plugins = [(f"the plugin rule {_label(rule)}", str(rule.code))
                           for rule in rules_of.get(project, rules)]
        query = [(f"the query rule {rule.code} of {where}", str(rule.code)) for rule in declared]
        errors += code_clashes(builtin + project_plugins + query)
        codes = {code for _, code in builtin + project_plugins + query}
        every_code |= codes
        more_errors, more_warnings = selection_problems(
            named_in_section(configured_section(project), where), codes)
        errors += more_errors
        warnings += more_warnings
    named = [Named(option, pattern) for option, patterns in options.items()
             for pattern in patterns]
    more_errors, more_warnings = selection_problems(named, every_code)
    return list(dict.fromkeys(errors + more_errors)), list(dict.fromkeys(warnings + more_warnings))


def _label(rule) -> str:
    if isinstance(rule, QueryRule):
        return f"{rule.code} (a query rule)"
    kind = type(rule)
    return f"{kind.__module__}.{kind.__qualname__}"
