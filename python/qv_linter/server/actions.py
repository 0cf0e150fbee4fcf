"""Code actions: the fix of a finding, a noqa comment for it, and all the
safe fixes of a document at once.

They are made for the text whose findings the editor shows, and offered
only while the document still has that text's version: an edit worked
out for an older text would land in the wrong place. Their positions are
in the encoding agreed at initialisation, like the diagnostics'.
"""

import dataclasses

from lsprotocol import types

from qv_linter.fix import noqa
from qv_linter.server.positions import Text

QUICK_FIX = types.CodeActionKind.QuickFix
FIX_ALL = f"{types.CodeActionKind.SourceFixAll.value}.qv-lint"
KINDS = [QUICK_FIX, FIX_ALL]


@dataclasses.dataclass(frozen=True)
class Shown:
    """The findings of the check whose diagnostics the editor shows."""

    version: int  # of the document that was checked
    diagnostics: list  # one per finding, as published
    findings: list  # (line, col, code, message)
    fixes: list  # one per finding: None, or {"safe": bool, "edits": [[start, end, text], ...]}
    noqa: frozenset  # the codes whose rules allow noqa comments

    def has_safe_fix(self) -> bool:
        return any(fix and fix["safe"] for fix in self.fixes)


def wants(only, kind: str) -> bool:
    """Whether a request for the kinds `only` (None: for any) asks for kind;
    a kind covers the kinds below it ("source" covers "source.fixAll")."""
    return only is None or any(not wanted or kind == wanted or kind.startswith(f"{wanted}.")
                               for wanted in only)


def wants_fix_all(context: types.CodeActionContext) -> bool:
    """Fixing all is worked out when asked for by its kind, or when the
    user asks for every action; not for the actions an editor looks up by
    itself as the cursor moves, since it runs the fixes and checks."""
    if context.only is None:
        return context.trigger_kind != types.CodeActionTriggerKind.Automatic
    return wants(context.only, FIX_ALL)


def finding_actions(uri: str, text: Text, shown: Shown, diagnostics, versioned: bool) -> list:
    """The quick fixes, then the noqa comments, of those of the diagnostics
    that are shown findings."""
    positions = _shown_positions(shown, diagnostics)
    fixes = [_quick_fix(uri, text, shown, position, versioned)
             for position in positions if shown.fixes[position]]
    return fixes + _noqa_actions(uri, text, shown, positions, versioned)


def fix_all_action(uri: str, text: Text, version: int, fixed_text: str, fixed: int,
                   versioned: bool) -> types.CodeAction:
    """The action that makes the document's text fixed_text, in one edit."""
    edit = _smallest_edit(text, 0, text.text, fixed_text)
    return types.CodeAction(
        title=f"Fix all: {fixed} safe {'fix' if fixed == 1 else 'fixes'} of qv-lint", kind=FIX_ALL,
        edit=workspace_edit(uri, version, [edit], versioned))


def workspace_edit(uri: str, version: int, edits: list, versioned: bool) -> types.WorkspaceEdit:
    """Edits of the document; with its version where the client takes one,
    so that it refuses them for a text that changed meanwhile."""
    if versioned:
        document = types.OptionalVersionedTextDocumentIdentifier(uri=uri, version=version)
        return types.WorkspaceEdit(document_changes=[types.TextDocumentEdit(text_document=document,
                                                                            edits=edits)])
    return types.WorkspaceEdit(changes={uri: edits})


def _shown_positions(shown: Shown, diagnostics) -> list:
    """The positions among the shown findings of the diagnostics, in their
    order; a diagnostic of another source matches none.

    A diagnostic is matched by its code, message and line, and by its
    columns among several such on the line: some clients send the columns
    back in their own unit rather than the encoding agreed.
    """
    on_line = {}
    for position, diagnostic in enumerate(shown.diagnostics):
        on_line.setdefault(_line_key(diagnostic), []).append(position)
    found = []
    for diagnostic in diagnostics:
        candidates = on_line.get(_line_key(diagnostic), [])
        exact = [position for position in candidates
                 if shown.diagnostics[position].range == diagnostic.range]
        found += exact or candidates
    return list(dict.fromkeys(found))


def _line_key(diagnostic: types.Diagnostic):
    return diagnostic.source, str(diagnostic.code), diagnostic.message, diagnostic.range.start.line


def _quick_fix(uri, text: Text, shown: Shown, position: int, versioned) -> types.CodeAction:
    fix = shown.fixes[position]
    _, _, code, message = shown.findings[position]
    edits = [_text_edit(text, start, end, new) for start, end, new in fix["edits"]]
    # Unsafe fixes are offered too, since the user picks each one; they
    # say so, and are never the preferred action.
    return types.CodeAction(
        title=f"Fix {code}: {message}" + ("" if fix["safe"] else " (unsafe)"), kind=QUICK_FIX,
        diagnostics=[shown.diagnostics[position]], is_preferred=fix["safe"],
        edit=workspace_edit(uri, shown.version, edits, versioned))


def _noqa_actions(uri, text: Text, shown: Shown, positions, versioned) -> list:
    """A noqa comment per finding whose rule allows one, as --add-noqa
    writes it; none where a comment cannot go."""
    allowed = [position for position in positions if shown.findings[position][2] in shown.noqa]
    if not allowed:
        return []
    data = text.text.encode("utf-8", "surrogatepass")
    lines = data.split(b"\n")
    try:
        commenter = noqa.Commenter(data)
    except (noqa.CannotTokenize, UnicodeDecodeError):
        return []
    actions, done = [], set()
    for position in allowed:
        line, _, code, _ = shown.findings[position]
        if (line, code) in done or not 1 <= line <= len(lines):
            continue
        done.add((line, code))
        try:
            commented = commenter.commented(line, {code})
        except UnicodeDecodeError:
            continue
        if commented is None or commented == lines[line - 1]:
            continue
        edit = _smallest_edit(text, text.engine_line_start(line), lines[line - 1].decode("utf-8"),
                              commented.decode("utf-8"))
        actions.append(types.CodeAction(
            title=f"Disable {code} for this line", kind=QUICK_FIX,
            diagnostics=[shown.diagnostics[position]],
            edit=workspace_edit(uri, shown.version, [edit], versioned)))
    return actions


def _smallest_edit(text: Text, start: int, old: str, new: str) -> types.TextEdit:
    """The edit that makes old, the text from offset start, new: it
    replaces only what lies between their common beginning and end."""
    prefix = _common_prefix(old, new)
    suffix = _common_prefix(old[prefix:][::-1], new[prefix:][::-1])
    return _text_edit(text, start + prefix, start + len(old) - suffix, new[prefix:len(new) - suffix])


def _common_prefix(a: str, b: str) -> int:
    return next((index for index, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))


def _text_edit(text: Text, start: int, end: int, new: str) -> types.TextEdit:
    """The edit replacing the text from offset start up to end by new. An
    offset between a CR and its LF has no position of its own: the range
    takes in the CR, or the LF, and new keeps it."""
    whole = text.text
    if 0 < start < len(whole) and whole[start - 1:start + 1] == "\r\n":
        start, new = start - 1, "\r" + new
    if 0 < end < len(whole) and whole[end - 1:end + 1] == "\r\n":
        end, new = end + 1, new + "\n"
    return types.TextEdit(range=types.Range(start=text.position(start), end=text.position(end)),
                          new_text=new)
