"""Five fixable rules of different shapes, each written for qv-lint (a rule
table of pyproject.toml) and for ast-grep (a rule of `ast-grep scan`), so
that `qv-lint --fix` and `ast-grep scan --update-all` can be compared and
timed on the same trees.

    QV_RULES          code -> the rule's table, as pyproject.toml spells its keys
    AST_GREP_RULES    the same rules as ast-grep YAML documents, for --inline-rules
    write_pyproject   a pyproject.toml that declares QV_RULES
    qv_lint_fix_command, ast_grep_fix_command   the command lines that fix a tree

Every fix is unsafe (none of them keeps what the code does in every case),
so qv-lint applies them with --unsafe-fixes.
"""

import json
from pathlib import Path

QV_RULES = {
    # A comparison rewritten, its metavariable moved.
    "FX01": {
        "message": "len({X}) compared with 0",
        "pattern": "len($X) == 0",
        "fix": "not $X",
        "fix-applicability": "unsafe",
    },
    # A call renamed, its argument list (of any length) kept.
    "FX02": {
        "message": "print() left in the code",
        "pattern": "print($$$ARGS)",
        "fix": "logger.debug($$$ARGS)",
        "fix-applicability": "unsafe",
    },
    # A statement rewritten as two, the template's second line indented
    # as the statement is.
    "FX03": {
        "message": "assert used for a check that must stay under -O",
        "pattern": "assert $C, $M",
        "fix": "if not ($C):\n    raise AssertionError($M)",
        "fix-applicability": "unsafe",
    },
    # Relational: only inside the class the call names, not inside a lambda
    # (nor right in a class nested in it, where super() means the inner one:
    # these relations cannot rule that out).
    "FX04": {
        "message": "super() needs no arguments here",
        "pattern": "super($C, self)",
        "inside": {"pattern": "class $C($$$): $$$"},
        "not-inside": "(lambda) @scope",
        "fix": "super()",
        "fix-applicability": "unsafe",
    },
    # A query, its template naming captures.
    "FX05": {
        "message": "{target} = {target} + ...: use +=",
        "query": '(assignment left: (_) @target !type right: (binary_operator left: (_) @same'
                 ' operator: "+" right: (_) @value) (#eq? @target @same)) @finding',
        "fix": "{target} += {value}",
        "fix-applicability": "unsafe",
    },
}

# The same rules for ast-grep. Its relations look only at the parent unless
# told to go on (qv-lint's look at every ancestor), hence stopBy: end.
AST_GREP_RULES = """\
id: FX01
language: python
severity: warning
message: len() compared with 0
rule: {pattern: "len($X) == 0"}
fix: not $X
---
id: FX02
language: python
severity: warning
message: print() left in the code
rule: {pattern: "print($$$ARGS)"}
fix: logger.debug($$$ARGS)
---
id: FX03
language: python
severity: warning
message: assert used for a check that must stay under -O
rule: {pattern: "assert $C, $M"}
fix: |-
  if not ($C):
      raise AssertionError($M)
---
id: FX04
language: python
severity: warning
message: super() needs no arguments here
rule:
  pattern: super($C, self)
  inside: {pattern: "class $C($$$): $$$", stopBy: end}
  not: {inside: {kind: lambda, stopBy: end}}
fix: super()
---
id: FX05
language: python
severity: warning
message: use +=
rule: {pattern: "$A = $A + $B"}
fix: $A += $B
"""

SELECT = "FX*"

# Where ast-grep would otherwise skip files that qv-lint checks.
AST_GREP_NO_IGNORES = ["--no-ignore", "parent", "--no-ignore", "vcs", "--no-ignore", "hidden",
                       "--no-ignore", "dot"]


def pyproject_text() -> str:
    lines = []
    for code, table in QV_RULES.items():
        lines.append(f"[tool.qv-lint.rules.{code}]")
        lines += [f"{key} = {_toml_value(value)}" for key, value in table.items()]
    return "\n".join(lines) + "\n"


def _toml_value(value) -> str:
    if isinstance(value, dict):
        return "{ " + ", ".join(f"{key} = {_toml_value(item)}" for key, item in value.items()) + " }"
    # JSON's escapes are all valid in a TOML basic string.
    return json.dumps(value)


def write_pyproject(directory) -> Path:
    """Writes directory/pyproject.toml declaring the rules; returns its path."""
    path = Path(directory) / "pyproject.toml"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(pyproject_text(), encoding="utf-8")
    return path


def qv_lint_fix_command(qv_lint, config, tree) -> list[str]:
    """Fixes tree with the five rules only, in one process."""
    return [str(qv_lint), "--config", str(config), "--select", SELECT, "--fix", "--unsafe-fixes",
            "--no-cache", "--exit-zero", "-q", str(tree)]


def ast_grep_fix_command(ast_grep, tree) -> list[str]:
    """Applies one pass of the five rules' fixes to tree."""
    return [str(ast_grep), "scan", "--inline-rules", AST_GREP_RULES, *AST_GREP_NO_IGNORES,
            "--update-all", str(tree)]
