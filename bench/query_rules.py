"""The query rules the benchmark measures: five realistic and different rules,
and the same set with two of them relational."""

import json

from qv_linter import QueryRule

MAIN_GUARD = ('(if_statement condition: (comparison_operator (identifier) @n (string) @s)'
              ' (#eq? @n "__name__") (#match? @s "__main__")) @scope')

FIVE = {
    # A call by name, selected by #eq?.
    "QB01": dict(query='(call function: (identifier) @fn (#eq? @fn "print")) @finding',
                 message="call of {fn}() left in the code"),
    # Definitions whose names #match? selects: camelCase functions.
    "QB02": dict(query='(function_definition name: (identifier) @name'
                       ' (#match? @name "^_*[a-z]+[A-Z]")) @finding',
                 message="function {name} is not in snake_case"),
    # A quantifier and a negated field: annotated parameters, no return type.
    "QB03": dict(query="(function_definition !return_type"
                       " parameters: (parameters (typed_parameter)+)) @finding",
                 message="annotated parameters but no return type"),
    # An anchored child pattern: an except clause whose only statement is pass.
    "QB04": dict(query="(except_clause (block . (pass_statement) .)) @finding",
                 message="an exception silenced by pass"),
    # An alternation of statement kinds.
    "QB05": dict(query="[(global_statement) (nonlocal_statement)] @finding",
                 message="global or nonlocal statement"),
}

RELATIONAL = {
    **FIVE,
    "QB01": dict(FIVE["QB01"], not_inside=MAIN_GUARD),
    "QB05": dict(query="[(import_statement) (import_from_statement)] @finding",
                 message="import inside a function or class",
                 inside=["(function_definition) @scope", "(class_definition) @scope"]),
}


def _many(count):
    """`count` rules of five shapes a team's own rule set has many of, each
    rule of a shape with its own name: calls by name, naming conventions,
    a quantified child, an anchored child (matched by backtracking), and
    pattern rules."""
    shapes = [
        lambda i: dict(query=f'(call function: (identifier) @fn (#eq? @fn "print{i}")) @finding',
                       message="call of {fn}()"),
        lambda i: dict(query=f'(function_definition name: (identifier) @name'
                             f' (#match? @name "^x{i}[A-Z]")) @finding', message="function {name}"),
        lambda i: dict(query="(function_definition !return_type parameters: (parameters"
                             f' (typed_parameter (identifier) @p (#eq? @p "a{i}"))+)) @finding',
                       message="annotated parameters but no return type"),
        lambda i: dict(query=f'(except_clause (identifier) @e (#eq? @e "E{i}")'
                             " (block . (pass_statement) .)) @finding", message="silenced"),
        lambda i: dict(pattern=f"foo{i}($A, $$$REST)", message=f"call of foo{i}()"),
    ]
    return {f"QM{i:03d}": shapes[i % len(shapes)](i) for i in range(count)}


SETS = {"five": FIVE, "relational": RELATIONAL, "many": _many(500)}


def as_toml(name) -> str:
    """The set as the query rules of a pyproject.toml."""
    lines = []
    for code, fields in SETS[name].items():
        lines.append(f"[tool.qv-lint.rules.{code}]")
        # JSON's escapes are all valid in a TOML basic string.
        lines += [f"{key.replace('_', '-')} = {json.dumps(value)}" for key, value in fields.items()]
    return "\n".join(lines) + "\n"


def build(name):
    return [QueryRule(code, fields.get("query"), **{key: value for key, value in fields.items()
                                                   if key != "query"})
            for code, fields in SETS[name].items()]
