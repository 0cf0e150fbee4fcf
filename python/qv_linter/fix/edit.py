"""Edits in the unit of findings, and a rule's fix for one finding."""

import dataclasses

SAFE, UNSAFE = "safe", "unsafe"
APPLICABILITIES = (SAFE, UNSAFE)


@dataclasses.dataclass(frozen=True)
class Edit:
    """Replaces the text from (start_line, start_col) up to (end_line,
    end_col), the end excluded, with `text`.

    Lines are 1-based; columns are 1-based byte offsets into the UTF-8 line,
    as a finding's are. An edit whose start and end are equal inserts.
    """

    start_line: int
    start_col: int
    end_line: int
    end_col: int
    text: str

    def __post_init__(self):
        for name in ("start_line", "start_col", "end_line", "end_col"):
            value = getattr(self, name)
            if type(value) is not int or value < 1:
                raise ValueError(f"Edit.{name} must be a positive int, not {value!r}")
        if not isinstance(self.text, str):
            raise TypeError(f"Edit.text must be a str, not {type(self.text).__name__}")
        if (self.end_line, self.end_col) < (self.start_line, self.start_col):
            raise ValueError("an Edit must not end before it starts")


@dataclasses.dataclass(frozen=True)
class Fix:
    """The edits that fix one finding, applied together or not at all."""

    code: str
    line: int  # the finding's position, for warnings
    col: int
    edits: tuple
    applicability: str = SAFE


def as_edits(value) -> tuple:
    """An Edit, a list of them or None (no fix) as a tuple of edits."""
    if value is None:
        return ()
    if isinstance(value, Edit):
        return (value,)
    edits = tuple(value)
    for edit in edits:
        if not isinstance(edit, Edit):
            raise TypeError(f"a fix is an Edit or a list of Edits, not {type(edit).__name__}")
    return edits


def checked_applicability(value, owner) -> str:
    if value not in APPLICABILITIES:
        raise ValueError(f"{owner}: fix_applicability must be \"safe\" or \"unsafe\", not {value!r}")
    return value
