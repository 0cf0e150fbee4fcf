"""Adding noqa comments for the findings of a file, so that a rule can be
switched on in code with old findings.

A noqa comment silences the codes it lists on its own line only: the
first "# noqa: CODES" anywhere in the line's text counts (see NOQA below).
A line that already has a noqa comment gets the new codes added to its
list; any other gets a comment at its end. A line whose end lies inside a
string, or that a backslash continues, cannot end in a comment: it is
left alone and named in a warning. So is a line where the first text
that reads as a noqa comment is part of a string.
"""

import io
import re
import tokenize

# The matcher of noqa comments: "\s" is Unicode's White_Space.
_SPACE = "[\t\n\x0b\x0c\r \x85\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]"
_CODE = "[A-Z][A-Z0-9]+"
NOQA = re.compile(rf"#{_SPACE}*noqa:{_SPACE}*({_CODE}(?:{_SPACE}*,{_SPACE}*{_CODE})*)")

_STRING_STARTS = {getattr(tokenize, name) for name in ("FSTRING_START", "TSTRING_START")
                  if hasattr(tokenize, name)}
_STRING_ENDS = {getattr(tokenize, name) for name in ("FSTRING_END", "TSTRING_END")
                if hasattr(tokenize, name)}


class CannotTokenize(Exception):
    pass


def listed_codes(line: str):
    """The codes that the line's noqa comment lists, or None without one."""
    match = NOQA.search(line)
    if match is None:
        return None
    return {code.strip(" \t\x0b\x0c\r\x85\xa0") for code in re.split(_SPACE + "*,", match.group(1))}


def add_noqa(data: bytes, codes_by_line: dict):
    """(new text, comments added or extended, line numbers that cannot take one).

    `codes_by_line` maps a 1-based line number to the codes to silence there.
    """
    commenter = Commenter(data)
    lines = data.split(b"\n")
    added, refused = 0, []
    for number in sorted(codes_by_line):
        if not 1 <= number <= len(lines):
            continue
        changed = commenter.commented(number, codes_by_line[number])
        if changed is None:
            refused.append(number)
        elif changed != lines[number - 1]:
            lines[number - 1] = changed
            added += 1
    return b"\n".join(lines), added, refused


class Commenter:
    """Noqa comments for the lines of one text, which is tokenized once.

    CannotTokenize when the text cannot be.
    """

    def __init__(self, data: bytes):
        self._closed, self._comments = _lines_that_cannot_end_in_a_comment(data)
        self._lines = data.split(b"\n")

    def commented(self, number: int, codes):
        """Line `number` (1-based, the text split at line feeds, with its
        carriage return) with a noqa comment listing the codes, as it is
        when it lists them already, or None when it cannot take one."""
        raw = self._lines[number - 1]
        ending = b"\r" if raw.endswith(b"\r") else b""
        text = raw[:len(raw) - len(ending)].decode("utf-8")
        listed = listed_codes(text) or set()
        missing = sorted(set(codes) - listed)
        if not missing:
            return raw
        changed = (None if number in self._closed
                   else _with_codes(text, missing, self._comments.get(number)))
        if changed is None or not set(missing) <= (listed_codes(changed) or set()):
            return None
        return changed.encode("utf-8") + ending


def _with_codes(text: str, codes, comment_column):
    """The line with the codes added to its noqa comment, or with one at its end."""
    match = NOQA.search(text)
    if match is not None:
        in_comment = comment_column is not None and comment_column <= match.start()
        if not in_comment:
            return None  # the first noqa text is in a string; one after it would not count
        end = match.end(1)
        return text[:end] + "".join(f", {code}" for code in codes) + text[end:]
    stripped = text.rstrip(" \t")
    comment = "# noqa: " + ", ".join(codes)
    return f"{stripped}  {comment}" if stripped.strip() else stripped + comment


def _lines_that_cannot_end_in_a_comment(data: bytes):
    """(line numbers whose end is inside a string or continued by a
    backslash, {line: index of the character that starts its comment})."""
    closed, comments, starts = set(), {}, []
    # tokenize drops a byte order mark, which the lines here keep.
    bom = 1 if data.startswith(b"\xef\xbb\xbf") else 0
    try:
        for token in tokenize.tokenize(io.BytesIO(data).readline):
            (row, col), (end_row, _) = token.start, token.end
            if token.type == tokenize.COMMENT:
                comments[row] = col + (bom if row == 1 else 0)
            if token.type in _STRING_STARTS:
                starts.append(row)
            elif token.type in _STRING_ENDS and starts:
                closed.update(range(starts.pop(), end_row))
            elif token.type == tokenize.STRING and end_row > row:
                closed.update(range(row, end_row))
    except (tokenize.TokenError, SyntaxError) as error:
        raise CannotTokenize(str(error)) from error
    for number, line in enumerate(data.split(b"\n"), start=1):
        if line.rstrip(b"\r").endswith(b"\\") and number not in comments:
            closed.add(number)
    return closed, comments
