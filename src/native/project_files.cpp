// _native.python_files: the files a check of one path would read, found by
// the engine's own discovery and exclusions, without checking them.
#include "native/project_files.h"

#include <filesystem>
#include <string>
#include <vector>

#include "binding/boundary.h"
#include "binding/convert.h"
#include "binding/module_export.h"
#include "config.h"
#include "discovery.h"
#include "text.h"

namespace qv {
namespace {

using py::Handle;
using py::Object;
using py::Result;

Result<Object> texts_to_list(const std::vector<std::filesystem::path>& files) {
  Result<Object> list = py::checked(PyList_New(static_cast<Py_ssize_t>(files.size())));
  if (!list) return list;
  for (std::size_t i = 0; i < files.size(); ++i) {
    Result<Object> text = py::to_str(path_text(files[i]));
    if (!text) return std::unexpected(std::move(text.error()));
    PyList_SET_ITEM(list->get(), static_cast<Py_ssize_t>(i), text->release());
  }
  return list;
}

Result<Object> python_files_impl(PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2)
    return py::make_error(PyExc_TypeError, "python_files() takes a path and a config path");
  Result<std::string> path = py::to_utf8(args[0]);
  if (!path) return std::unexpected(std::move(path.error()));
  Result<std::string> config_path = py::to_utf8(args[1]);
  if (!config_path) return std::unexpected(std::move(config_path.error()));
  // The same two steps a check run takes for each of its paths.
  const Config config = load_config(*config_path);
  return texts_to_list(collect_python_files(*path, config));
}

PyObject* python_files(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs) {
  return py::guarded(
      [&]() -> PyObject* {
        Result<Object> result = python_files_impl(args, nargs);
        if (!result) {
          std::move(result.error()).restore();
          return nullptr;
        }
        return result->release();
      },
      static_cast<PyObject*>(nullptr));
}

PyMethodDef python_files_def = {
    "python_files", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(python_files)),
    METH_FASTCALL,
    "python_files(path, config_path)\n--\n\n"
    "The paths of the Python files that checking `path` with the configuration\n"
    "`config_path` names would read, in the order a check reads them."};

}  // namespace

py::Result<void> add_project_files(py::Handle module) {
  return py::export_function(module, python_files_def);
}

}  // namespace qv
