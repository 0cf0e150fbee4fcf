"""The pattern rules the benchmark measures and compares with ast-grep: ten
rules of different shapes, each beside the same rule for ast-grep (a pattern
for `ast-grep run`, or a rule for `ast-grep scan` where relations are needed);
five of them for the speed rows; and one pattern rule beside the hand-written
query rule that finds the same nodes."""

from qv_linter import QueryRule

# code: (qv-lint's rule fields, ast-grep's: {"pattern": ..., "selector": ...} or {"rule": yaml})
TEN = {
    # A call with a keyword argument last.
    "PB01": (dict(pattern="$F($$$, stacklevel=$N)", message="{F} with stacklevel {N}"),
             {"pattern": "$F($$$, stacklevel=$N)"}),
    # A decorator, picked out of a context by its kind.
    "PB02": (dict(pattern={"context": "@functools.wraps($F)\ndef f(): pass", "selector": "decorator"},
                  message="wraps {F}"),
             {"pattern": "@functools.wraps($F)\ndef f(): pass", "selector": "decorator"}),
    # A with statement binding a name.
    "PB03": (dict(pattern="with open($$$) as $F: $$$", message="open as {F}"),
             {"pattern": "with open($$$) as $F: $$$"}),
    # An except clause that silences everything.
    "PB04": (dict(pattern={"context": "try:\n    pass\nexcept Exception:\n    pass",
                           "selector": "except_clause"},
                  message="Exception silenced"),
             {"pattern": "try:\n    pass\nexcept Exception:\n    pass", "selector": "except_clause"}),
    # A comprehension that copies, with a repeated metavariable.
    "PB05": (dict(pattern="[$X for $X in $Y]", message="list({Y})"),
             {"pattern": "[$X for $X in $Y]"}),
    # An f-string that only converts one value.
    "PB06": (dict(pattern='f"{$X!r}"', message="repr({X})"), {"pattern": 'f"{$X!r}"'}),
    # A class by its base.
    "PB07": (dict(pattern="class $C(Exception): $$$", message="exception {C}"),
             {"pattern": "class $C(Exception): $$$"}),
    # An assignment whose two sides share a name.
    "PB08": (dict(pattern="self.$A = $A", message="field {A}"), {"pattern": "self.$A = $A"}),
    # Relational, with a field and a metavariable shared with the relation:
    # a call of a for loop's variable in the loop's body.
    "PB09": (dict(pattern="$V($$$)", message="call of loop variable {V}",
                  inside={"pattern": "for $V in $_: $$$", "field": "body"}),
             {"rule": {"pattern": "$V($$$)",
                       "inside": {"pattern": "for $V in $_: $$$", "field": "body",
                                  "stopBy": "end"}}}),
    # Relational, has in a field: functions whose body holds a global statement.
    "PB10": (dict(pattern="def $F($$$): $$$", message="{F} declares a global",
                  has={"pattern": "global $$$", "field": "body"}),
             {"rule": {"pattern": "def $F($$$): $$$",
                       "has": {"pattern": "global $$$", "field": "body", "stopBy": "end"}}}),
}

FIVE = {code: TEN[code][0] for code in ("PB01", "PB03", "PB05", "PB07", "PB08")}

# One rule two ways: the calls of print by name.
EQUIVALENT = {
    "query": {"QB01": dict(query='(call function: (identifier) @fn (#eq? @fn "print")'
                                 ' arguments: (argument_list)) @finding',
                           message="call of print() left in the code")},
    "pattern": {"QB01": dict(pattern="print($$$)", message="call of print() left in the code")},
}

SETS = {"ten": {code: fields for code, (fields, _) in TEN.items()}, "five": FIVE, **EQUIVALENT}


def build(name):
    return [QueryRule(code, **fields) for code, fields in SETS[name].items()]
