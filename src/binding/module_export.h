// Adding names to a module being initialised.
#pragma once

#include <Python.h>

#include "binding/error.h"
#include "binding/object.h"

namespace qv::py {

// Sets `name` on the module and appends it to __all__ (made if missing).
Result<void> export_name(Handle module, const char* name, Handle value);

// Makes a function of the module from `def` and exports it by its name.
Result<void> export_function(Handle module, PyMethodDef& def);

// The body of a Py_mod_exec slot: `fill` adds the module's contents, inside
// the boundary guard; -1 with the exception set when it fails.
int exec_module(PyObject* module, Result<void> (*fill)(Handle module)) noexcept;

}  // namespace qv::py
