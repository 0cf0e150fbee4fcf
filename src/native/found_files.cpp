#include "native/found_files.h"

#include <Python.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "binding/arguments.h"
#include "binding/boundary.h"
#include "binding/convert.h"
#include "binding/module_export.h"
#include "checker.h"
#include "violation_type.h"

namespace qv {
namespace {

using py::Handle;
using py::Object;
using py::Result;

constexpr std::string_view kParameterNames[] = {"paths", "python_rules", "config_path"};
constexpr py::Signature kSignature{"check_found_files()", kParameterNames, 2};

// The file-system bytes of a str, bytes or path-like object, as os.fsencode
// gives them: a found path need not be UTF-8.
Result<std::filesystem::path> to_path(Handle value) {
  PyObject* converted = nullptr;
  if (!PyUnicode_FSConverter(value.get(), &converted)) return py::fetch_error();
  const Object bytes = Object::steal(converted);
  return std::filesystem::path(std::string(
      PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get()))));
}

Result<Object> findings_to_list(std::vector<Violation>&& findings) {
  Result<Object> list = py::checked(PyList_New(static_cast<Py_ssize_t>(findings.size())));
  if (!list) return list;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    Result<Object> item = new_violation(std::move(findings[i]));
    if (!item) return item;
    PyList_SET_ITEM(list->get(), static_cast<Py_ssize_t>(i), item->release());
  }
  return list;
}

Result<Object> check_found_files_impl(PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* kwnames) {
  const std::size_t positional = static_cast<std::size_t>(PyVectorcall_NARGS(nargs));
  const std::size_t keywords = kwnames ? static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames)) : 0;
  const py::CallArguments call{
      {args, positional},
      {keywords ? &PyTuple_GET_ITEM(kwnames, 0) : nullptr, keywords},
      {args + positional, keywords}};
  PyObject* bound[3];
  if (Result<void> ok = py::bind_arguments(kSignature, call, bound); !ok)
    return std::unexpected(std::move(ok.error()));

  Result<std::vector<std::filesystem::path>> paths = py::with_parameter_note(
      py::to_vector<std::filesystem::path>(bound[0], to_path), "paths");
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

  Result<std::vector<Violation>> findings = run_check_on_found(*paths, *rules, config_path);
  rules->clear();
  if (!findings) return std::unexpected(std::move(findings.error()));
  return findings_to_list(std::move(*findings));
}

PyObject* check_found_files(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
  return py::guarded(
      [&]() -> PyObject* {
        Result<Object> result = check_found_files_impl(args, nargs, kwnames);
        if (!result) {
          std::move(result.error()).restore();
          return nullptr;
        }
        return result->release();
      },
      static_cast<PyObject*>(nullptr));
}

PyMethodDef check_found_files_def = {
    "check_found_files",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(check_found_files)),
    METH_FASTCALL | METH_KEYWORDS,
    "check_found_files(paths, python_rules, config_path=None)\n--\n\n"
    "check_files on paths that discover_files found (str or bytes): each is\n"
    "read and checked as when its directory is walked, without discovery."};

}  // namespace

Result<void> add_found_files_check(Handle module) {
  return py::export_function(module, check_found_files_def);
}

}  // namespace qv
