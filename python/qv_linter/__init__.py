"""qv-linter: a linter for Python source code with a native checking engine."""

from qv_linter._internal import Violation, check_files
from qv_linter._native_loader import load_native as _load_native
from qv_linter.ast_rule import AstRule
from qv_linter.fix import Edit

_native = _load_native()
QueryRule = _native.QueryRule

__all__ = ["AstRule", "Edit", "QueryRule", "Violation", "check_files"]
