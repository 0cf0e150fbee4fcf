"""The fixes of a buffer's findings, worked out in a worker for the
server's code actions, with the command's own fix offers and engine.

Edits go back to the server as (start, end, text), offsets into the
buffer's text counted in characters: the server turns them into the
editor's positions in the encoding agreed at initialisation.
"""

import bisect
import functools

from qv_linter.fix import engine, offers
from qv_linter.fix.edit import SAFE
from qv_linter.server.checking import Buffer, check_buffer, findings_of


def fixes_of(buffer: Buffer, findings) -> tuple[list, list, list]:
    """(a fix or None per finding, the codes among them whose rules allow
    noqa comments, warning lines). A fix is {"safe": bool, "edits": [[start,
    end, text], ...]}; none is given that --fix would refuse applied alone."""
    supply = offers.Offers(buffer.rules)
    positions_by_code = {}
    for position, finding in enumerate(findings):
        if supply.fixable(finding):
            positions_by_code.setdefault(finding.code, []).append(position)
    fixes, warnings = [None] * len(findings), []
    index, characters = engine.LineIndex(buffer.data), _Characters(buffer.data)
    breaks_syntax = _SyntaxCheck(buffer.data, supply)
    # A query rule's offers come from one search of the text per rule.
    for code, positions in positions_by_code.items():
        try:
            offered = supply(buffer.name, buffer.data, [findings[position] for position in positions])
        except offers.RuleFailed as failure:
            warnings.append(f"Warning: {buffer.name}: no fixes offered: {failure}")
            continue
        except UnicodeDecodeError:
            break  # a lone surrogate: the engine has said that it cannot read the text
        for position, fix in zip(positions, offered):
            ranges = fix and _fitting_ranges(buffer.data, fix, index)
            if ranges is not None and not breaks_syntax(ranges):
                fixes[position] = _in_characters(fix, ranges, characters)
    return fixes, sorted(_allowing_noqa(buffer.rules, findings)), warnings


def fix_all(path, text: str, rules) -> tuple[str | None, int, list]:
    """(the text with all its safe fixes applied, as --fix applies them,
    else None; how many were applied; warning lines)."""
    buffer, findings, _ = check_buffer(path, text, rules)
    supply = offers.Offers(buffer.rules)
    if not any(map(supply.fixable, findings)):
        return None, 0, []
    try:
        outcome = engine.fix_text(
            buffer.data, findings, functools.partial(supply, buffer.name),
            lambda data: findings_of(buffer, data)[0], lambda fix: fix.applicability == SAFE)
    except offers.RuleFailed as failure:
        return None, 0, [f"Warning: cannot fix {buffer.name}: {failure}"]
    except UnicodeDecodeError:
        return None, 0, []
    warnings = [f"Warning: {buffer.name}: {line}" for line in outcome.warnings]
    return outcome.text.decode("utf-8", "surrogatepass"), outcome.fixed, warnings


def _fitting_ranges(data: bytes, fix, index):
    """The fix's edits as byte ranges; None for a fix that does not fit the
    text, or cuts a character."""
    try:
        ranges = engine.byte_ranges(data, fix, index)
    except engine.EditOutOfRange:
        return None
    if any(_inside_a_character(data, offset) for start, end, _ in ranges for offset in (start, end)):
        return None
    return ranges


def _in_characters(fix, ranges, characters):
    """The fix with its edits `ranges` as offsets in characters."""
    return {"safe": fix.applicability == SAFE,
            "edits": [[characters(start), characters(end), replacement.decode("utf-8", "surrogatepass")]
                      for start, end, replacement in ranges]}


class _SyntaxCheck:
    """Whether edits of the text give it a syntax error it did not have,
    checked as --fix checks a pass: the statements they change, else the
    whole text, and the text as it was only once that fails."""

    def __init__(self, data: bytes, supply):
        self._data = data
        self._supply = supply
        self._statements = None
        self._valid = None

    def __call__(self, ranges) -> bool:
        if self._statements is None:
            self._statements = self._supply.top_level_statements(self._data) or []
        if self._statements and engine.changed_statements_compile(self._data, ranges, self._statements):
            return False
        if engine.compiles(engine.splice(self._data, ranges)):
            return False
        if self._valid is None:
            self._valid = engine.compiles(self._data)
        return self._valid


def _inside_a_character(data: bytes, offset: int) -> bool:
    return offset < len(data) and 0x80 <= data[offset] < 0xC0


class _Characters:
    """The offset in characters of a byte offset into the text, counted on
    from the nearest offset asked for before it: the fixes of a text's
    many findings cost about one pass over it."""

    def __init__(self, data: bytes):
        self._data = data
        self._ascii = data.isascii()
        self._known = [(0, 0)]  # (bytes, characters), in order

    def __call__(self, offset: int) -> int:
        if self._ascii:
            return offset
        at = bisect.bisect_right(self._known, (offset, len(self._data))) - 1
        before, characters = self._known[at]
        characters += len(self._data[before:offset].decode("utf-8", "surrogatepass"))
        self._known.insert(at + 1, (offset, characters))
        return characters


def _allowing_noqa(rules, findings) -> set:
    """The codes of findings whose rule allows noqa: the first rule of the
    code decides, as for --add-noqa."""
    first = {}
    for rule in rules:
        first.setdefault(str(rule.code), rule)
    return {finding.code for finding in findings
            if getattr(first.get(finding.code), "allow_noqa", False) is True}
