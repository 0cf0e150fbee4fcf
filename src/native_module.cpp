// The module qv_linter._native: the package's private native helpers.
//
// It lives in the same shared object as qv_linter._internal, so the two
// share one copy of the core (one parser runtime, one Violation type). The
// package loads it by name from that file; _internal's attributes stay as
// they are.
#include <Python.h>

#include "binding/module_export.h"
#include "native/check_by_path.h"
#include "native/config_report.h"
#include "native/file_discovery.h"
#include "native/print_tree.h"
#include "native/tree_rules.h"
#include "native/versions.h"

namespace qv {
namespace {

using py::Handle;
using py::Result;

Result<void> add_module_contents(Handle module) {
  if (Result<void> added = add_tree_rules(module); !added) return added;
  if (Result<void> added = add_config_report(module); !added) return added;
  if (Result<void> added = add_print_tree(module); !added) return added;
  if (Result<void> added = add_versions(module); !added) return added;
  if (Result<void> added = add_check_by_path(module); !added) return added;
  return add_discovery(module);
}

int exec_module(PyObject* module) { return py::exec_module(module, add_module_contents); }

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_native", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace qv

PyMODINIT_FUNC PyInit__native() { return PyModuleDef_Init(&qv::module_def); }
