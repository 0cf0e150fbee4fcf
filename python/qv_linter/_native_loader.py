"""Loads qv_linter._native from the shared object that holds _internal.

Both modules live in one library so that they share one copy of the
engine's core; the import system looks only for a file named after a
module, so the second module is loaded by naming the file explicitly.
"""

import importlib.machinery
import importlib.util
import sys

from qv_linter import _internal

NAME = "qv_linter._native"


def load_native():
    module = sys.modules.get(NAME)
    if module is not None:
        return module
    loader = importlib.machinery.ExtensionFileLoader(NAME, _internal.__file__)
    found_at = importlib.util.spec_from_file_location(NAME, _internal.__file__, loader=loader)
    module = importlib.util.module_from_spec(found_at)
    sys.modules[NAME] = module
    try:
        loader.exec_module(module)
    except BaseException:
        del sys.modules[NAME]
        raise
    return module
