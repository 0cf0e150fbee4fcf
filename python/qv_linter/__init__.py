"""qv-linter: a linter for Python source code with a native checking engine."""

from qv_linter._internal import Violation, check_files

__all__ = ["Violation", "check_files"]
