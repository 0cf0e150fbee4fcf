"""Five fixable rules of different shapes, as the rule tables of a
pyproject.toml: the benchmark measures --fix with them.

    QV_RULES   {code: the rule's table, its keys as the TOML file spells them}
    as_toml()  the rules as the [tool.qv-lint] section of a pyproject.toml
    write_config(path)  a pyproject.toml that declares them and selects only them
"""

import json
from pathlib import Path

QV_RULES = {
    # A call rewritten with metavariables, one of them a list of arguments.
    "FX01": {
        "pattern": "super($C, self).$M($$$ARGS)",
        "message": "super() with its arguments",
        "fix": "super().$M($$$ARGS)",
    },
    # A comparison, whose fixes nest: `a == None == b` takes two passes.
    "FX02": {
        "pattern": "$X == None",
        "message": "comparison with None by ==",
        "fix": "$X is None",
    },
    # A statement rewritten as two lines, indented as the statement.
    "FX03": {
        "pattern": "assert $X, $M",
        "message": "assert with a message",
        "fix": "if not $X:\n    raise AssertionError($M)",
    },
    # Relational: only inside a function's body.
    "FX04": {
        "pattern": "return None",
        "message": "return None spelled out",
        "fix": "return",
        "inside": {"pattern": "def $F($$$): $$$", "field": "body"},
    },
    # A query rule, its template made of a capture.
    "FX05": {
        "query": '(comparison_operator (_) @left "!=" (none)) @finding',
        "message": "comparison with None by !=",
        "fix": "{left} is not None",
    },
}


def as_toml(rules=QV_RULES) -> str:
    """The rules as the [tool.qv-lint] section of a pyproject.toml,
    selecting only them."""
    lines = ["[tool.qv-lint]", f"select = {json.dumps(list(rules))}"]
    for code, table in rules.items():
        lines.append(f"[tool.qv-lint.rules.{code}]")
        # JSON's escapes are all valid in a TOML basic string, and its
        # objects are TOML's inline tables once ":" is "=".
        lines += [f"{key} = {_toml_value(value)}" for key, value in table.items()]
    return "\n".join(lines) + "\n"


def _toml_value(value) -> str:
    if isinstance(value, dict):
        return "{ " + ", ".join(f"{key} = {_toml_value(item)}"
                                for key, item in value.items()) + " }"
    return json.dumps(value)


def write_config(path) -> Path:
    """Write a pyproject.toml declaring the rules at `path` (a file or a directory)."""
    path = Path(path)
    if path.is_dir():
        path = path / "pyproject.toml"
    path.write_text(as_toml(), encoding="utf-8")
    return path
