// The module qv_linter._internal: its initialisation and check_files.
#include <Python.h>

#include <optional>
#include <string>
#include <vector>

#include "binding/check_arguments.h"
#include "binding/convert.h"
#include "binding/entry_point.h"
#include "binding/module_export.h"
#include "checker.h"
#include "violation_type.h"

namespace qv {
namespace {

using py::Handle;
using py::Object;
using py::Result;

Result<Object> check_files_impl(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Result<py::CheckArguments> arguments = py::check_arguments("check_files()", args, nargs, kwnames);
  if (!arguments) return std::unexpected(std::move(arguments.error()));

  Result<std::vector<Violation>> findings = run_check(
      std::move(arguments->paths), arguments->rules, std::move(arguments->config_path));
  arguments->rules.clear();
  if (!findings) return std::unexpected(std::move(findings.error()));
  return new_violation_list(std::move(*findings));
}

PyObject* check_files(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
  return py::entry_point([&] { return check_files_impl(args, nargs, kwnames); });
}

PyMethodDef check_files_def = {
    "check_files", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(check_files)),
    METH_FASTCALL | METH_KEYWORDS, "check_files(paths, python_rules, config_path=None)\n--\n\n"};

Result<void> add_module_contents(Handle module) {
  Result<Handle> type = violation_type();
  if (!type) return std::unexpected(std::move(type.error()));
  if (Result<void> added = py::export_name(module, "Violation", *type); !added) return added;
  return py::export_function(module, check_files_def);
}

int exec_module(PyObject* module) { return py::exec_module(module, add_module_contents); }

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_internal", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace qv

PyMODINIT_FUNC PyInit__internal() { return PyModuleDef_Init(&qv::module_def); }
