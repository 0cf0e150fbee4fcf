// The command's result cache and worker processes need to know which path's
// check produced each finding: a plugin rule may report about any path.
#include "native/check_by_path.h"

#include <Python.h>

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

Result<Object> path_findings_tuple(PathFindings&& path) {
  Result<Object> findings = new_violation_list(std::move(path.findings));
  if (!findings) return findings;
  return py::checked(PyTuple_Pack(2, findings->get(),
                                  path.depends_on_other_files ? Py_True : Py_False));
}

Result<Object> check_files_by_path_impl(PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames) {
  Result<py::CheckArguments> arguments =
      py::check_arguments("check_files_by_path()", args, nargs, kwnames);
  if (!arguments) return std::unexpected(std::move(arguments.error()));
  Result<std::vector<PathFindings>> by_path = run_check_by_path(
      std::move(arguments->paths), arguments->rules, std::move(arguments->config_path));
  arguments->rules.clear();
  if (!by_path) return std::unexpected(std::move(by_path.error()));

  Result<Object> list = py::checked(PyList_New(static_cast<Py_ssize_t>(by_path->size())));
  if (!list) return list;
  for (std::size_t i = 0; i < by_path->size(); ++i) {
    Result<Object> item = path_findings_tuple(std::move((*by_path)[i]));
    if (!item) return item;
    PyList_SET_ITEM(list->get(), static_cast<Py_ssize_t>(i), item->release());
  }
  return list;
}

PyObject* check_files_by_path(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  return py::entry_point([&] { return check_files_by_path_impl(args, nargs, kwnames); });
}

PyMethodDef check_files_by_path_def = {
    "check_files_by_path",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(check_files_by_path)),
    METH_FASTCALL | METH_KEYWORDS,
    "check_files_by_path(paths, python_rules, config_path=None)\n--\n\n"
    "check_files, its findings divided by the path whose check produced them:\n"
    "one (findings, depends_on_other_files) pair per path, in order. The second\n"
    "is true when some finding about another path, which a noqa comment there\n"
    "may suppress, was produced."};

}  // namespace

Result<void> add_check_by_path(Handle module) {
  return py::export_function(module, check_files_by_path_def);
}

}  // namespace qv
