// The module qv_linter._internal: its initialisation and check_files.
#include <Python.h>

#include <optional>
#include <string>
#include <vector>

#include "binding/arguments.h"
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

constexpr std::string_view kParameterNames[] = {"paths", "python_rules", "config_path"};
constexpr py::Signature kSignature{"check_files()", kParameterNames, 2};

Result<Object> findings_to_list(std::vector<Violation>&& findings) {
  Result<Object> list = py::checked(PyList_New(static_cast<Py_ssize_t>(findings.size())));
  if (!list) return list;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    Result<Object> item = new_violation(std::move(findings[i]));
    if (!item) return std::unexpected(std::move(item.error()));
    PyList_SET_ITEM(list->get(), static_cast<Py_ssize_t>(i), item->release());
  }
  return list;
}

Result<Object> check_files_impl(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const py::CallArguments call = py::vectorcall_arguments(args, nargs, kwnames);
  PyObject* bound[3];
  if (Result<void> ok = py::bind_arguments(kSignature, call, bound); !ok)
    return std::unexpected(std::move(ok.error()));

  Result<std::vector<std::string>> paths =
      py::with_parameter_note(py::to_vector<std::string>(bound[0], py::to_utf8), "paths");
  if (!paths) return std::unexpected(std::move(paths.error()));

  Result<std::vector<Object>> rules = py::with_parameter_note(
      py::to_vector<Object>(bound[1], [](Handle rule) -> Result<Object> { return Object::borrow(rule); }),
      "python_rules");
  if (!rules) return std::unexpected(std::move(rules.error()));

  std::optional<std::string> config_path;
  if (bound[2] != nullptr && !Py_IsNone(bound[2])) {
    Result<std::string> text = py::with_parameter_note(py::to_utf8(bound[2]), "config_path");
    if (!text) return std::unexpected(std::move(text.error()));
    config_path = std::move(*text);
  }

  Result<std::vector<Violation>> findings = run_check(std::move(*paths), *rules, std::move(config_path));
  rules->clear();
  if (!findings) return std::unexpected(std::move(findings.error()));
  return findings_to_list(std::move(*findings));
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
