"""--print-tree: a file's syntax tree as the query rules see it."""

from qv_linter import _native


def list_file_tree(path, all_tokens=False) -> str:
    """The listing of the file's tree; ValueError with a one-line text when
    the file cannot be read as UTF-8, as the checking engine reads files.
    With `all_tokens`, every anonymous token is listed too."""
    try:
        with open(path, "rb") as file:
            data = file.read()
    except OSError as error:
        raise ValueError(f"cannot read {path}: {error.strerror or error}") from None
    return list_tree(data, path, all_tokens)


def list_tree(data: bytes, name, all_tokens=False) -> str:
    """The listing of the tree of `data`, read from `name` (for messages)."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise ValueError(f"cannot read {name}: it is not valid UTF-8") from None
    return _native.list_syntax_tree(text, all_tokens=all_tokens)
