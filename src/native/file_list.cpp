// _native.python_files(paths, config_path): the files a check run would
// check for these paths, found by the engine's own discovery, so that the
// command can pass each file once and leave out what is no file at all.
#include "native/file_list.h"

#include <filesystem>
#include <string>
#include <vector>

#include "binding/boundary.h"
#include "binding/convert.h"
#include "binding/module_export.h"
#include "config.h"
#include "discovery.h"

namespace qv {
namespace {

using py::Handle;
using py::Object;
using py::Result;

// A found name need not be UTF-8; it comes back as the interpreter spells
// file names, undecodable bytes escaped.
Result<Object> path_object(const std::filesystem::path& path) {
  const std::string& text = path.native();
  return py::checked(
      PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

Result<Object> python_files_impl(Handle paths_argument, Handle config_argument) {
  Result<std::vector<std::string>> inputs = py::with_parameter_note(
      py::to_vector<std::string>(paths_argument, py::to_utf8), "paths");
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  std::string config_path = ".";
  if (!Py_IsNone(config_argument.get())) {
    Result<std::string> text = py::with_parameter_note(py::to_utf8(config_argument), "config_path");
    if (!text) return std::unexpected(std::move(text.error()));
    config_path = std::move(*text);
  }
  const Config config = load_config(config_path);
  Result<Object> list = py::checked(PyList_New(0));
  if (!list) return list;
  for (const std::string& input : *inputs) {
    for (const std::filesystem::path& file : collect_python_files(input, config)) {
      Result<Object> item = path_object(file);
      if (!item) return item;
      if (PyList_Append(list->get(), item->get()) < 0) return py::fetch_error();
    }
    if (PyErr_CheckSignals() < 0) return py::fetch_error();
  }
  return list;
}

PyObject* python_files(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs) {
  return py::guarded(
      [&]() -> PyObject* {
        if (nargs != 2) {
          PyErr_SetString(PyExc_TypeError, "python_files() takes exactly 2 arguments");
          return nullptr;
        }
        Result<Object> list = python_files_impl(args[0], args[1]);
        if (!list) {
          std::move(list.error()).restore();
          return nullptr;
        }
        return list->release();
      },
      static_cast<PyObject*>(nullptr));
}

PyMethodDef python_files_def = {
    "python_files", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(python_files)),
    METH_FASTCALL,
    "python_files(paths, config_path)\n--\n\n"
    "The files, in order, that a check run would check for these paths under\n"
    "the configuration that config_path (None: the current directory) names."};

}  // namespace

py::Result<void> add_file_list(py::Handle module) {
  return py::export_function(module, python_files_def);
}

}  // namespace qv
