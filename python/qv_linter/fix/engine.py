"""Applying fixes to one file's text, pass by pass.

A pass applies every fix offered for the text that overlaps no fix taken
before it (in the order of their positions); the others wait for the next
pass, which starts from a new check of the changed text. Passes repeat
until nothing changes, at most MAX_PASSES times. A pass that would give
the text a syntax error it did not have keeps only the fixes that do not,
each tried in turn; the others are named in warnings and not offered again,
however the fixes applied after them change the text they cover. A pass
that only sets fixes aside changes nothing and does not count.
"""

import bisect
import dataclasses
import functools
import re
import warnings

MAX_PASSES = 10


class EditOutOfRange(ValueError):
    """An edit that does not fall inside the text."""


@dataclasses.dataclass
class FixOutcome:
    text: bytes
    fixed: int  # fixes applied
    findings: list  # those of the final text
    unfixed: list  # of those, the ones with a fix that was not applied
    warnings: list  # texts, each about this file


class LineIndex:
    """Byte offsets of the positions of a text: lines end at line feeds."""

    def __init__(self, data: bytes):
        self._data = data
        self._starts = [0]
        at = data.find(b"\n")
        while at != -1:
            self._starts.append(at + 1)
            at = data.find(b"\n", at + 1)

    def offset(self, line: int, col: int) -> int:
        if not 1 <= line <= len(self._starts):
            raise EditOutOfRange(f"line {line} is not in the file")
        start = self._starts[line - 1]
        end = self._starts[line] - 1 if line < len(self._starts) else len(self._data)
        if not 1 <= col <= end - start + 1:
            raise EditOutOfRange(f"column {col} is not in line {line}")
        return start + col - 1

    def line_of(self, offset: int) -> int:
        return bisect.bisect_right(self._starts, offset)


def byte_ranges(data: bytes, fix, index=None):
    """The fix's edits as sorted (start, end, replacement bytes), or EditOutOfRange."""
    index = index or LineIndex(data)
    newline = line_ending(data)
    ranges = sorted(_keeping_carriage_return(
        data, index.offset(edit.start_line, edit.start_col),
        index.offset(edit.end_line, edit.end_col),
        edit.text.replace("\r\n", "\n").replace("\n", newline).encode("utf-8", "surrogatepass"))
        for edit in fix.edits)
    for earlier, later in zip(ranges, ranges[1:]):
        if _overlap(earlier, later):
            raise EditOutOfRange("its edits overlap each other")
    return ranges


def _keeping_carriage_return(data: bytes, start: int, end: int, text: bytes):
    """The edit, less the carriage return of a CRLF line break that its end
    takes in: the grammar counts that byte in a comment that ends a line,
    so a node that ends with such a comment would take the file's line
    ending with it."""
    if start < end and data[end - 1:end + 1] == b"\r\n" and not text.endswith(b"\r"):
        end -= 1
    return start, end, text


def line_ending(data: bytes) -> str:
    """The line ending the text uses: that of its first line, else a line feed."""
    at = data.find(b"\n")
    return "\r\n" if at > 0 and data[at - 1:at] == b"\r" else "\n"


def _overlap(a, b) -> bool:
    # Two insertions at one place overlap too: their order would be a guess.
    return a[0] < b[1] and b[0] < a[1] or a[0] == b[0]


def apply_pass(data: bytes, fixes):
    """(new text, the fixes applied, the fixes that do not fit the text).

    `fixes` come in the order of their findings; a fix that overlaps one
    taken before it waits.
    """
    index = LineIndex(data)
    taken, taken_ranges, unfit = [], [], []
    for fix in fixes:
        try:
            ranges = byte_ranges(data, fix, index)
        except EditOutOfRange:
            unfit.append(fix)
            continue
        if any(_overlap(mine, other) for mine in ranges for other in taken_ranges):
            continue
        taken.append(fix)
        taken_ranges += ranges
    return splice(data, taken_ranges), taken, unfit


def splice(data: bytes, ranges) -> bytes:
    pieces, at = [], 0
    for start, end, replacement in sorted(ranges):
        pieces += [data[at:start], replacement]
        at = end
    pieces.append(data[at:])
    return b"".join(pieces)


def compiles(data: bytes) -> bool:
    """Whether Python's compile() accepts the text: its parser, and the checks
    that follow it (a future import that does not come first, a name
    declared global after its use, `return` outside a function). Compiling
    to code object costs less than building the syntax tree's objects.
    """
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            compile(data, "<fixed>", "exec", dont_inherit=True)
        except (SyntaxError, ValueError, MemoryError, RecursionError):
            return False
    return True


# What makes a text's parse depend on more than each statement: an encoding
# declared in its first two lines (and a future import, below).
_DECLARED_ENCODING = re.compile(rb"\A(?:[^\n]*\n)?[ \t\f]*#[^\n]*coding[:=]")
# What Python checks across the top-level statements: that future imports
# come first (one of them changes the grammar), and that a name is declared
# global before the module uses it. A text that names either is compiled
# whole.
_ACROSS_STATEMENTS = re.compile(rb"__future__|\bglobal\b")


def changed_statements_compile(data: bytes, ranges, statements) -> bool:
    """Whether the edits `ranges` (sorted, of `data`) leave each run of the
    top-level statements they change compiling on its own.

    `statements` are the byte spans of the top-level nodes of `data`'s
    syntax tree, which had no error. Where the text was valid, such a run
    starts and ends where the tokenizer holds nothing open, so a text in
    which every changed run compiles is as valid as the statements it
    shares with the old one. False when that cannot be said, for the caller
    to compile the whole text.
    """
    if _DECLARED_ENCODING.match(data) or _names_across_statements(data) or any(
            _ACROSS_STATEMENTS.search(edit[2]) for edit in ranges):
        return False
    runs = _statement_runs(data, ranges, statements)
    if runs is None:
        return False
    for start, end, edits in runs:
        piece = splice(data[start:end], [(a - start, b - start, text) for a, b, text in edits])
        if not compiles(piece):
            return False
    return True


@functools.lru_cache(maxsize=8)
def _names_across_statements(data: bytes) -> bool:
    # Asked for each fix of a text: searched once.
    return _ACROSS_STATEMENTS.search(data) is not None


def _statement_runs(data, ranges, statements):
    """[(start, end, edits)]: the whole lines of the statements each edit
    falls in, with the statements that share them; None where an edit is
    not inside one statement, or a run's lines do not start and end with
    statements."""
    starts = [start for start, _ in statements]
    runs = []
    for edit in ranges:
        index = bisect.bisect_right(starts, edit[0]) - 1
        if index < 0 or edit[1] > statements[index][1]:
            return None
        if runs and statements[index][0] < runs[-1][1]:
            runs[-1][2].append(edit)  # a statement of the run before
            continue
        start = data.rfind(b"\n", 0, statements[index][0]) + 1
        if starts[bisect.bisect_left(starts, start)] != start:
            return None
        end = _line_end(data, statements[index][1])
        index += 1
        while index < len(statements) and statements[index][0] < end:
            end = max(end, _line_end(data, statements[index][1]))
            index += 1
        if index < len(statements) and data[statements[index][0] - 1] != 0x0A:
            return None
        runs.append((start, end, [edit]))
    return runs


def _line_end(data, offset):
    """Where the line holding the byte before offset ends, its line feed included."""
    at = data.find(b"\n", max(offset - 1, 0))
    return len(data) if at == -1 else at + 1


class FileFixer:
    """The fixing of one text, a pass at a time.

    `findings` are those of `data`; offer(data, findings) gives a Fix or
    None per finding; allowed(fix) says whether a fix may be applied (safe
    only, or unsafe ones too); statements(data), if given, the byte spans of
    the text's top-level statements when they are known (see
    changed_statements_compile). After a pass that changed the text, the
    caller checks the new text and hands its findings to checked().
    """

    def __init__(self, data: bytes, findings, offer, allowed, statements=None):
        self.data = data
        self.findings = findings
        self._offer = offer
        self._allowed = allowed
        self._statements = statements
        self._fixed = 0
        self._told = []
        self._refused = set()  # identities of fixes that do not fit the text
        # (code, start, end) of the fixes refused for breaking the syntax:
        # the span they cover, moved along as the text changes.
        self._refused_spans = set()
        # Whether the text compiles, once that has to be known: only when a
        # pass gives a text that does not.
        self._valid = None
        self._passes = 0
        self._unfixed = None

    def next_pass(self) -> bool:
        """Apply a pass; True when it changed the text, which is then to be checked again."""
        while self._passes < MAX_PASSES:
            offered = self._offer(self.data, self.findings)
            fixes = self._usable(offered)
            if not fixes:
                self._unfixed = _with_fixes(self.findings, offered)
                return False
            # A pass that applies nothing has set aside at least one fix,
            # which is not offered again: the loop ends.
            if self._apply(fixes):
                self._passes += 1
                return True
        offered = self._offer(self.data, self.findings)
        if self._usable(offered):
            self._told.append(f"fixes were still offered after {MAX_PASSES} passes; "
                              "the rest is left")
        self._unfixed = _with_fixes(self.findings, offered)
        return False

    def checked(self, findings):
        self.findings = findings

    def outcome(self) -> FixOutcome:
        return FixOutcome(self.data, self._fixed, self.findings, self._unfixed or [], self._told)

    def _usable(self, offered):
        fixes = [fix for fix in offered if fix is not None and self._allowed(fix)]
        if not self._refused and not self._refused_spans:
            return fixes
        index = LineIndex(self.data)
        return [fix for fix in fixes if _identity(self.data, fix, index) not in self._refused
                and _span(self.data, fix, index) not in self._refused_spans]

    def _apply(self, fixes) -> bool:
        data = self.data
        changed, applied, unfit = apply_pass(data, fixes)
        for fix in unfit:
            self._refuse(fix, "does not fit the file")
        if not applied:
            return False
        if self._changed_statements_compile(data, applied):
            # A syntax error of the new text would be in statements the old
            # one has too.
            valid = True if self._valid else None
        else:
            valid = compiles(changed)
            if not valid:
                if self._valid is None:
                    self._valid = compiles(data)
                if self._valid:
                    changed, applied, broken = _without_breaking(data, applied)
                    for fix in broken:
                        self._refuse(fix, "would introduce a syntax error")
                        self._refused_spans.add(_span(data, fix))
                    valid = True
                if not applied:
                    return False
        self._move_refused_spans(data, applied)
        self._fixed += len(applied)
        self.data = changed
        self._valid = valid
        return True

    def _changed_statements_compile(self, data, applied) -> bool:
        statements = self._statements(data) if self._statements is not None else None
        if not statements:
            return False
        return changed_statements_compile(data, _edits_of(data, applied), statements)

    def _refuse(self, fix, reason):
        self._told.append(f"the fix of {fix.code} at {fix.line}:{fix.col} {reason}; "
                          "it was not applied")
        self._refused.add(_identity(self.data, fix))

    def _move_refused_spans(self, data, applied):
        """Carry the refused spans of `data` over to it with the fixes
        applied; a span an edit cuts into is dropped."""
        if not self._refused_spans:
            return
        ranges = _edits_of(data, applied)
        moved = ((code, _moved(start, ranges), _moved(end, ranges))
                 for code, start, end in self._refused_spans)
        self._refused_spans = {span for span in moved if None not in span[1:]}


def fix_text(data: bytes, findings, offer, lint, allowed) -> FixOutcome:
    """Fix one text pass by pass; lint(data) checks a changed text again."""
    fixer = FileFixer(data, findings, offer, allowed)
    while fixer.next_pass():
        fixer.checked(lint(fixer.data))
    return fixer.outcome()


def _with_fixes(findings, offered):
    return [finding for finding, fix in zip(findings, offered) if fix is not None]


def _without_breaking(data, fixes):
    """Of fixes that together break the syntax, those that, taken in turn, do not."""
    kept, broken = [], []
    for fix in fixes:
        candidate, _, _ = apply_pass(data, kept + [fix])
        (kept if compiles(candidate) else broken).append(fix)
    changed, _, _ = apply_pass(data, kept)
    return changed, kept, broken


def _edits_of(data, fixes):
    """The edits of fixes that fit the text and overlap no other, sorted."""
    index = LineIndex(data)
    return sorted(edit for fix in fixes for edit in byte_ranges(data, fix, index))


def _span(data, fix, index=None):
    """(code, start, end): the bytes the fix's edits cover, from the first
    to the last; None for a fix that does not fit the text."""
    try:
        ranges = byte_ranges(data, fix, index)
    except EditOutOfRange:
        return None
    return (fix.code, ranges[0][0], max(end for _, end, _ in ranges)) if ranges else None


def _moved(offset, ranges):
    """Where an offset of a text is once the edits `ranges` (sorted) are
    made; None inside an edit."""
    shift = 0
    for start, end, replacement in ranges:
        if end <= offset:
            shift += len(replacement) - (end - start)
        elif start < offset:
            return None
    return offset + shift


def _identity(data, fix, index=None):
    """What a fix does, independent of where the text has moved it to."""
    try:
        ranges = byte_ranges(data, fix, index)
    except EditOutOfRange:
        return (fix.code, fix.edits)
    return (fix.code, tuple((data[start:end], replacement) for start, end, replacement in ranges))
