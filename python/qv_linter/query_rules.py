"""Query rules declared in pyproject.toml, one [tool.qv-lint.rules.CODE] table each.

These tables belong to the command, not to the engine: where the engine
warns about a faulty key and goes on with its defaults, any fault in a rule
table stops the command before it reads a file, since a rule that silently
does nothing is worse than no rule.
"""

import dataclasses
import re
import tomllib

from qv_linter import configfile, inheritance, syntax
from qv_linter._native import QueryRule

# The codes of the built-in rules, E999 (syntax errors) among them.
BUILTIN_CODES = frozenset({"QV001", "QV002", syntax.CODE})
CODE_FORM = re.compile(r"[A-Z][A-Z0-9]*")

# The keys of a rule table: a key that is none of these is a mistake that
# stops the command. A feature that adds a key adds it here.
TEXT_KEYS = ("query", "message", "description")
FLAG_KEYS = {"test-only": "test_only", "allow-noqa": "allow_noqa"}
RELATION_KEYS = {"inside": "inside", "not-inside": "not_inside", "has": "has", "not-has": "not_has"}
KNOWN_KEYS = frozenset(TEXT_KEYS) | frozenset(FLAG_KEYS) | frozenset(RELATION_KEYS)


class QueryRuleError(Exception):
    """A faulty rule table; its text is one line naming the file and the rule."""


@dataclasses.dataclass(frozen=True)
class DeclaredRule:
    """A query rule and what only the configuration says about it."""

    rule: QueryRule
    description: str | None

    @property
    def code(self) -> str:
        return self.rule.code

    def explain(self) -> str:
        return explain(self)


def project_rules(project, shown=str) -> list[DeclaredRule]:
    """The rules declared in the project's configuration file (none without one).

    Errors name the file as shown(path) gives it.
    """
    return load_query_rules(project.config_file, shown) if project.config_file else []


def load_query_rules(config_path, shown=str) -> list[DeclaredRule]:
    """The rules declared in the configuration file the engine reads, in file order.

    A file the engine cannot use declares no rules: the command already
    warns that its defaults apply. Errors name the file as shown(path)
    gives it.
    """
    path = configfile.config_file(config_path)
    if configfile.problem_with(path) is not None:
        return []
    try:
        text = path.read_bytes().decode("utf-8").removeprefix("\ufeff")
    except FileNotFoundError:
        return []
    tool = tomllib.loads(text).get("tool", {})
    section = next((tool[name] for name in configfile.SECTIONS if name in tool), {})
    origins = {}
    if inheritance.EXTEND_KEY in section or inheritance.PACKS_KEY in section:
        try:
            resolved = inheritance.resolve(path, shown)
        except inheritance.InheritanceError as error:
            raise QueryRuleError(f"{shown(path)}: {error}") from None
        section, origins = resolved.section, resolved.rule_origins
    tables = section.get("rules", {})
    if not isinstance(tables, dict):
        raise QueryRuleError(f"{shown(path)}: `rules` must be a table of rule tables")
    return [_declared_rule(origins.get(code, shown(path)), code, table)
            for code, table in tables.items()]


def _declared_rule(path: str, code: str, table) -> DeclaredRule:
    def fault(text):
        return QueryRuleError(f"{path}: rule {code}: {text}")

    if not CODE_FORM.fullmatch(code):
        raise QueryRuleError(
            f'{path}: rule "{code}": a code is an upper-case letter followed by '
            "upper-case letters or digits")
    if code in BUILTIN_CODES:
        raise fault("a built-in rule's code cannot be redefined")
    if not isinstance(table, dict):
        raise fault("must be a table")
    unknown = sorted(set(table) - KNOWN_KEYS)
    if unknown:
        raise fault(f"unknown key `{unknown[0]}`")
    for key in ("query", "message"):
        if key not in table:
            raise fault(f"`{key}` is missing")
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
            if not (isinstance(value, str) or _is_nonempty_list_of_strings(value)):
                raise fault(f"`{key}` must be a query or a non-empty list of queries")
            options[keyword] = value
    try:
        rule = QueryRule(code, table["query"], table["message"], **options)
    except ValueError as error:
        raise QueryRuleError(f"{path}: {error}") from error
    return DeclaredRule(rule, table.get("description"))


def as_fields(rule: QueryRule) -> dict:
    """The rule as data from which rule_from_fields builds it again (in a worker)."""
    return {"code": rule.code, "query": rule.query, "message": rule.message,
            "test_only": rule.test_only, "allow_noqa": rule.allow_noqa,
            **{keyword: list(getattr(rule, keyword)) for keyword in RELATION_KEYS.values()
               if getattr(rule, keyword)}}


def rule_from_fields(fields: dict) -> QueryRule:
    code, query, message = fields["code"], fields["query"], fields["message"]
    options = {key: value for key, value in fields.items() if key not in ("code", "query", "message")}
    return QueryRule(code, query, message, **options)


def _is_nonempty_list_of_strings(value) -> bool:
    return isinstance(value, list) and bool(value) and all(isinstance(item, str) for item in value)


def explain(declared: DeclaredRule) -> str:
    """What --explain shows of a query rule: message, description, query, relations."""
    rule = declared.rule
    lines = [f"{rule.code} (query rule)", f"message: {rule.message}"]
    if declared.description:
        lines.append(f"description: {declared.description}")
    lines += ["query:", _indented(rule.query)]
    for key, keyword in RELATION_KEYS.items():
        for query in getattr(rule, keyword):
            lines += [f"{key}:", _indented(query)]
    return "\n".join(lines)


def _indented(query: str) -> str:
    return "\n".join("    " + line for line in query.strip("\n").splitlines())
