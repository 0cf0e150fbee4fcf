#include "native/file_discovery.h"

#include <Python.h>

#include <optional>
#include <string>
#include <vector>

#include "binding/arguments.h"
#include "binding/convert.h"
#include "binding/entry_point.h"
#include "binding/module_export.h"
#include "config.h"
#include "discovery.h"
#include "text.h"

namespace qv {
namespace {

using py::Handle;
using py::Object;
using py::Result;

constexpr std::string_view kParameterNames[] = {"path", "config_path"};
constexpr py::Signature kSignature{"discover_files()", kParameterNames, 1};

// A path as str when its bytes are UTF-8, as bytes otherwise: such a path
// cannot be handed back to check_files, which takes text.
Result<Object> path_object(const std::string& path) {
  if (is_valid_utf8(path)) return py::to_str(path);
  return py::checked(PyBytes_FromStringAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
}

// The file-system bytes of a str, bytes or path-like object, as os.fsencode
// gives them.
Result<std::string> path_bytes(Handle value) {
  PyObject* converted = nullptr;
  if (!PyUnicode_FSConverter(value.get(), &converted)) return py::fetch_error();
  const Object bytes = Object::steal(converted);
  return std::string(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
}

Result<Object> files_list(const Discovery& discovery) {
  Result<Object> list = py::checked(PyList_New(static_cast<Py_ssize_t>(discovery.files.size())));
  if (!list) return list;
  for (std::size_t i = 0; i < discovery.files.size(); ++i) {
    Result<Object> item = path_object(discovery.files[i].native());
    if (!item) return item;
    PyList_SET_ITEM(list->get(), static_cast<Py_ssize_t>(i), item->release());
  }
  return list;
}

Result<Object> skipped_list(const Discovery& discovery) {
  Result<Object> list = py::checked(PyList_New(static_cast<Py_ssize_t>(discovery.skipped.size())));
  if (!list) return list;
  for (std::size_t i = 0; i < discovery.skipped.size(); ++i) {
    const SkippedEntry& entry = discovery.skipped[i];
    Result<Object> path = path_object(entry.path.native());
    if (!path) return path;
    Result<Object> reason = py::to_str(skip_reason_text(entry.reason));
    if (!reason) return reason;
    Result<Object> pair = py::checked(PyTuple_Pack(2, path->get(), reason->get()));
    if (!pair) return pair;
    PyList_SET_ITEM(list->get(), static_cast<Py_ssize_t>(i), pair->release());
  }
  return list;
}

Result<Object> discover_files_impl(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const py::CallArguments call = py::vectorcall_arguments(args, nargs, kwnames);
  PyObject* bound[2];
  if (Result<void> ok = py::bind_arguments(kSignature, call, bound); !ok)
    return std::unexpected(std::move(ok.error()));

  Result<std::string> path = py::with_parameter_note(path_bytes(bound[0]), "path");
  if (!path) return std::unexpected(std::move(path.error()));
  std::string config_path = ".";
  if (bound[1] != nullptr && !Py_IsNone(bound[1])) {
    Result<std::string> text = py::with_parameter_note(py::to_utf8(bound[1]), "config_path");
    if (!text) return std::unexpected(std::move(text.error()));
    config_path = std::move(*text);
  }

  // The walk touches no Python object: other threads may run meanwhile.
  Discovery discovery;
  Py_BEGIN_ALLOW_THREADS
  discovery = discover_python_files(*path, load_config(config_path));
  Py_END_ALLOW_THREADS

  Result<Object> files = files_list(discovery);
  if (!files) return files;
  Result<Object> skipped = skipped_list(discovery);
  if (!skipped) return skipped;
  return py::checked(PyTuple_Pack(2, files->get(), skipped->get()));
}

PyObject* discover_files(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  return py::entry_point([&] { return discover_files_impl(args, nargs, kwnames); });
}

PyMethodDef discover_files_def = {
    "discover_files",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(discover_files)),
    METH_FASTCALL | METH_KEYWORDS,
    "discover_files(path, config_path=None)\n--\n\n"
    "The Python files that check_files would check for one path, in its order\n"
    "and with its path texts, and what the walk skipped: (files, skipped).\n"
    "A file whose path is not UTF-8 comes as bytes; skipped holds (path,\n"
    "reason) pairs."};

constexpr std::string_view kExcludedParameterNames[] = {"paths", "config_path"};
constexpr py::Signature kExcludedSignature{"excluded_paths()", kExcludedParameterNames, 2};

Result<Object> excluded_paths_impl(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const py::CallArguments call = py::vectorcall_arguments(args, nargs, kwnames);
  PyObject* bound[2];
  if (Result<void> ok = py::bind_arguments(kExcludedSignature, call, bound); !ok)
    return std::unexpected(std::move(ok.error()));
  Result<std::vector<std::string>> paths =
      py::with_parameter_note(py::to_vector<std::string>(bound[0], py::to_utf8), "paths");
  if (!paths) return std::unexpected(std::move(paths.error()));
  Result<std::string> config_path = py::with_parameter_note(py::to_utf8(bound[1]), "config_path");
  if (!config_path) return std::unexpected(std::move(config_path.error()));
  const std::vector<bool> excluded = excluded_paths(*paths, load_config(*config_path));
  Result<Object> list = py::checked(PyList_New(static_cast<Py_ssize_t>(excluded.size())));
  if (!list) return list;
  for (std::size_t i = 0; i < excluded.size(); ++i)
    PyList_SET_ITEM(list->get(), static_cast<Py_ssize_t>(i), PyBool_FromLong(excluded[i]));
  return list;
}

PyObject* excluded_paths_entry(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  return py::entry_point([&] { return excluded_paths_impl(args, nargs, kwnames); });
}

PyMethodDef excluded_paths_def = {
    "excluded_paths",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(excluded_paths_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    "excluded_paths(paths, config_path)\n--\n\n"
    "For each path, relative to the directory whose walk the configuration's\n"
    "exclusions are anchored at, whether that walk would leave it out."};

}  // namespace

Result<void> add_discovery(Handle module) {
  Result<void> added = py::export_function(module, discover_files_def);
  if (added) added = py::export_function(module, excluded_paths_def);
  return added;
}

}  // namespace qv
