"""--print-tree: a file's syntax tree as the query rules see it."""

from qv_linter import _native


def list_file_tree(path) -> str:
    """The listing of the file's tree; ValueError with a one-line text when
    the file cannot be read as UTF-8, as the checking engine reads files."""
    try:
        with open(path, encoding="utf-8", newline="") as file:
            text = file.read()
    except UnicodeDecodeError:
        raise ValueError(f"cannot read {path}: it is not valid UTF-8") from None
    except OSError as error:
        raise ValueError(f"cannot read {path}: {error.strerror or error}") from None
    return _native.list_syntax_tree(text)
