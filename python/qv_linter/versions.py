"""What --version reports: the package's version and what was built into it."""

import importlib.metadata

from qv_linter import _native


def package_version() -> str:
    try:
        return importlib.metadata.version("qv-linter")
    except importlib.metadata.PackageNotFoundError:  # a build used in place
        return "unknown"


def version_text(program: str) -> str:
    parser = _native.parser_versions
    return (
        f"{program} {package_version()}\n"
        f"{parser['runtime']} {parser['runtime_version']} (parser runtime)\n"
        f"{parser['grammar']} {parser['grammar_version']}"
        f" (grammar, language ABI {parser['grammar_abi']})")
