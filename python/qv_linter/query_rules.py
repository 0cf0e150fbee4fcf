"""Query and pattern rules declared in pyproject.toml, one [tool.qv-lint.rules.CODE] table each.

These tables belong to the command, not to the engine: where the engine
warns about a faulty key and goes on with its defaults, any fault in a rule
table stops the command before it reads a file, since a rule that silently
does nothing is worse than no rule.
"""

import dataclasses
import json
import re

from qv_linter import configfile, inheritance, syntax
from qv_linter._native import QueryRule, compile_query_rule, deferred_query_rule
from qv_linter.rule_tests import ExampleError, read_examples

# The codes of the built-in rules, E999 (syntax errors) among them.
BUILTIN_CODES = frozenset({"QV001", "QV002", syntax.CODE})
CODE_FORM = re.compile(r"[A-Z][A-Z0-9]*")

# The keys of a rule table: a key that is none of these is a mistake that
# stops the command. A feature that adds a key adds it here.
TEXT_KEYS = ("query", "message", "description")
FLAG_KEYS = {"test-only": "test_only", "allow-noqa": "allow_noqa"}
RELATION_KEYS = {"inside": "inside", "not-inside": "not_inside", "has": "has", "not-has": "not_has"}
FIX_KEYS = {"fix": "fix", "fix-applicability": "fix_applicability"}
# A pattern rule's: checked in depth by QueryRule itself.
PATTERN_KEYS = ("pattern", "where")
EXAMPLE_KEYS = ("valid", "invalid")
KNOWN_KEYS = (frozenset(TEXT_KEYS) | frozenset(FLAG_KEYS) | frozenset(RELATION_KEYS)
              | frozenset(PATTERN_KEYS) | frozenset(EXAMPLE_KEYS) | frozenset(FIX_KEYS))


class QueryRuleError(Exception):
    """A faulty rule table; its text is one line naming the file and the rule.

    `code` is the rule's, None where the fault is not in one rule's table.
    """

    def __init__(self, text, code=None):
        super().__init__(text)
        self.code = code


@dataclasses.dataclass(frozen=True)
class DeclaredRule:
    """A query rule and what only the configuration says about it."""

    rule: QueryRule
    description: str | None
    examples: tuple = ()  # rule_tests.Example objects
    origin: str = ""  # the configuration file that declares it, as errors show it

    @property
    def code(self) -> str:
        return self.rule.code

    def explain(self) -> str:
        return explain(self)


def project_rules(project, shown=str, compiled_before=None
                  ) -> tuple[list[DeclaredRule], list[QueryRuleError]]:
    """The rules declared in the project's configuration file (none without
    one) and the fault of each table that cannot apply, as
    load_each_query_rule gives them."""
    if not project.config_file:
        return [], []
    return load_each_query_rule(project.config_file, shown, compiled_before)


def load_query_rules(config_path, shown=str, compiled_before=None) -> list[DeclaredRule]:
    """The rules declared in the configuration file the engine reads, in file order.

    A file the engine cannot use declares no rules: the command already
    warns that its defaults apply. Errors name the file as shown(path)
    gives it. See load_each_query_rule for `compiled_before`.
    """
    rules, faults = load_each_query_rule(config_path, shown, compiled_before)
    if faults:
        raise faults[0]
    return rules


def load_each_query_rule(config_path, shown=str, compiled_before=None
                         ) -> tuple[list[DeclaredRule], list[QueryRuleError]]:
    """As load_query_rules, but a faulty table costs only its own rule: the
    rules that can be built, and the fault of each table that cannot (a
    `rules` key that is no table of tables is the only fault, and no rule
    is built).

    Each rule is compiled here, to find its faults, unless
    `compiled_before` (a cache.CompiledRules) knows that this very set of
    rules compiled before: then each compiles when a check first needs it,
    and a run answered from the result cache compiles none.
    """
    entries = _declared_entries(config_path, shown)
    if not entries:
        return [], []
    if compiled_before is not None and all(isinstance(entry, DeclaredRule) for entry in entries):
        if compiled_before.holds(entries):
            return entries, []
    rules, faults = [], []
    for entry in entries:
        if isinstance(entry, DeclaredRule):
            entry = _compiled(entry)
        (rules if isinstance(entry, DeclaredRule) else faults).append(entry)
    if compiled_before is not None and not faults:
        compiled_before.record(rules)
    return rules, faults


def _compiled(declared):
    """The rule, compiled, or its fault."""
    try:
        compile_query_rule(declared.rule)
    except ValueError as error:
        return QueryRuleError(f"{declared.origin}: {error}", declared.code)
    return declared


def _declared_entries(config_path, shown) -> list:
    """Per rule table of the file, in order: its rule, not compiled yet, or
    the fault found without compiling it."""
    path = configfile.config_file(config_path)
    if configfile.problem_with(path) is not None:
        return []
    try:
        text = path.read_bytes().decode("utf-8").removeprefix("\ufeff")
    except FileNotFoundError:
        return []
    tool = configfile.parse_toml(text).get("tool", {})
    section = next((tool[name] for name in configfile.SECTIONS if name in tool), {})
    origins = {}
    if inheritance.EXTEND_KEY in section or inheritance.PACKS_KEY in section:
        try:
            resolved = inheritance.resolve(path, shown)
        except inheritance.InheritanceError as error:
            return [QueryRuleError(f"{shown(path)}: {error}")]
        section, origins = resolved.section, resolved.rule_origins
    tables = section.get("rules", {})
    if not isinstance(tables, dict):
        return [QueryRuleError(f"{shown(path)}: `rules` must be a table of rule tables")]
    entries = []
    for code, table in tables.items():
        try:
            entries.append(_declared_rule(origins.get(code, shown(path)), code, table))
        except QueryRuleError as fault:
            entries.append(fault)
    return entries


def _declared_rule(path: str, code: str, table) -> DeclaredRule:
    def fault(text):
        return QueryRuleError(f"{path}: rule {code}: {text}", code)

    if not CODE_FORM.fullmatch(code):
        raise QueryRuleError(
            f'{path}: rule "{code}": a code is an upper-case letter followed by '
            "upper-case letters or digits", code)
    if code in BUILTIN_CODES:
        raise fault("a built-in rule's code cannot be redefined")
    if not isinstance(table, dict):
        raise fault("must be a table")
    unknown = sorted(set(table) - KNOWN_KEYS)
    if unknown:
        raise fault(f"unknown key `{unknown[0]}`")
    if "message" not in table:
        raise fault("`message` is missing")
    if ("query" in table) == ("pattern" in table):
        raise fault("give either `query` or `pattern`" if "query" in table
                    else "`query` or `pattern` is missing")
    for key in TEXT_KEYS:
        if key in table and not isinstance(table[key], str):
            raise fault(f"`{key}` must be a string")
    options = {}
    for key, keyword in FLAG_KEYS.items():
        if key in table:
            if not isinstance(table[key], bool):
                raise fault(f"`{key}` must be true or false")
            options[keyword] = table[key]
    for key, keyword in RELATION_KEYS.items():
        if key in table:
            value = table[key]
            if not (isinstance(value, (str, dict)) or _is_nonempty_list_of(value, (str, dict))):
                raise fault(f"`{key}` must be a query, a table with `pattern`, "
                            "or a non-empty list of them")
            options[keyword] = value
    if "pattern" in table:
        value = table["pattern"]
        if not (isinstance(value, (str, dict)) or _is_nonempty_list_of(value, (str, dict))):
            raise fault("`pattern` must be a snippet, a table with `context` and `selector`, "
                        "or a non-empty list of them")
        options["pattern"] = value
    if "where" in table:
        if not isinstance(table["where"], dict):
            raise fault("`where` must be a table of metavariable names")
        options["where"] = table["where"]
    for key, keyword in FIX_KEYS.items():
        if key in table:
            if not isinstance(table[key], str):
                raise fault(f"`{key}` must be a string")
            options[keyword] = table[key]
    try:
        rule = deferred_query_rule(code, table.get("query"), table["message"], **options)
    except (ValueError, TypeError) as error:  # TypeError: a nested value of the wrong type
        raise QueryRuleError(f"{path}: {error}", code) from error
    try:
        examples = read_examples(table.get("valid"), table.get("invalid"))
    except ExampleError as error:
        raise fault(str(error)) from None
    return DeclaredRule(rule, table.get("description"), tuple(examples), origin=path)


def as_fields(rule: QueryRule) -> dict:
    """The rule as data from which rule_from_fields builds it again (in a worker)."""
    fields = {"code": rule.code, "query": rule.query, "message": rule.message,
              "test_only": rule.test_only, "allow_noqa": rule.allow_noqa,
              **{keyword: list(getattr(rule, keyword)) for keyword in RELATION_KEYS.values()
                 if getattr(rule, keyword)}}
    if rule.pattern is not None:
        fields["pattern"] = list(rule.pattern)
        if rule.where:
            fields["where"] = rule.where
    if rule.fix is not None:
        fields.update(fix=rule.fix, fix_applicability=rule.fix_applicability)
    return fields


def rule_from_fields(fields: dict) -> QueryRule:
    code, query, message = fields["code"], fields["query"], fields["message"]
    options = {key: value for key, value in fields.items() if key not in ("code", "query", "message")}
    return QueryRule(code, query, message, **options)


def _is_nonempty_list_of(value, types) -> bool:
    return isinstance(value, list) and bool(value) and all(isinstance(item, types) for item in value)


def explain(declared: DeclaredRule) -> str:
    """What --explain shows of a rule: message, description, query or
    patterns, relations, fix."""
    rule = declared.rule
    kind = "query rule" if rule.pattern is None else "pattern rule"
    lines = [f"{rule.code} ({kind})", f"message: {rule.message}"]
    if declared.description:
        lines.append(f"description: {declared.description}")
    if rule.pattern is None:
        lines += ["query:", _indented(rule.query)]
    for pattern in rule.pattern or ():
        lines += ["pattern:", *_pattern_lines(pattern)]
    for name, conditions in rule.where.items():
        lines += [f"where.{name}:"] + [f"    {key} = {_as_toml_value(value)}"
                                       for key, value in conditions.items()]
    for key, keyword in RELATION_KEYS.items():
        for relation in getattr(rule, keyword):
            if isinstance(relation, str):
                lines += [f"{key}:", _indented(relation)]
                continue
            details = "".join(f", {name} = {relation[name]}" for name in ("field", "stop-by")
                              if name in relation)
            lines += [f"{key} (pattern{details}):", *_pattern_lines(relation["pattern"])]
    if rule.fix is not None:
        lines += [f"fix ({rule.fix_applicability}):", _indented(rule.fix)]
    return "\n".join(lines)


def _as_toml_value(value) -> str:
    """A string or a sequence of strings as the configuration writes it."""
    # JSON's escapes are all valid in a TOML basic string.
    return json.dumps(list(value) if isinstance(value, (list, tuple)) else value)


def _pattern_lines(pattern) -> list[str]:
    if isinstance(pattern, str):
        return [_indented(pattern)]
    return [f"    selector: {pattern['selector']}", "    context:",
            _indented(_indented(pattern["context"]))]


def _indented(query: str) -> str:
    return "\n".join("    " + line for line in query.strip("\n").splitlines())
