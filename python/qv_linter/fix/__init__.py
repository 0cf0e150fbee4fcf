"""Fixes: edits that rules offer for their findings, and applying them to files.

`Edit` is the unit every kind of rule offers; `engine` applies the fixes of
one file pass by pass; `offers` asks each kind of rule for its fixes;
`files` reads and writes the files being fixed; `noqa` adds noqa comments;
`command` is what the qv-lint command runs for --fix, --diff and --add-noqa.
"""

from qv_linter.fix.edit import Edit, Fix

__all__ = ["Edit", "Fix"]
