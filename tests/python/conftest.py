"""Shared fixtures for the Python-facing tests."""

import pathlib

import pytest


def write_tree(root: pathlib.Path, files: dict) -> pathlib.Path:
    """Create files below root from {relative path: text or bytes}."""
    for relative, content in files.items():
        path = root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(content, encoding="utf-8", newline="")
    return root


@pytest.fixture
def project(tmp_path, monkeypatch):
    """An empty project directory that is also the current directory."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def make_files(project):
    """Write files into the project directory; returns the directory."""
    return lambda files: write_tree(project, files)


class Rule:
    """A well-behaved plugin rule; tests override what they need."""

    test_only = False
    allow_noqa = False

    def __init__(self, code="X100", findings=None, **attributes):
        self.code = code
        self.findings = findings
        self.calls = []
        for name, value in attributes.items():
            setattr(self, name, value)

    def check(self, path, text):
        self.calls.append(path)
        if self.findings is None:
            return []
        return self.findings(path, text) if callable(self.findings) else self.findings


@pytest.fixture
def plugin_rule():
    return Rule
