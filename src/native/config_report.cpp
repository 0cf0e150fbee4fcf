// _native.config_report(config_path): what the engine makes of a
// configuration file, so that the command warns about exactly what the
// engine drops or skips rather than reading the file a second way.
#include "native/config_report.h"

#include <string>
#include <vector>

#include "binding/boundary.h"
#include "binding/convert.h"
#include "binding/module_export.h"
#include "config.h"

namespace qv {
namespace {

using py::Handle;
using py::Object;
using py::Result;

// Texts from the file or the system are shown, never compared: an invalid
// byte is replaced rather than refused.
Result<Object> shown_text(std::string_view text) {
  return py::checked(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

Result<Object> text_list(const std::vector<std::string>& texts) {
  Result<Object> list = py::checked(PyList_New(0));
  if (!list) return list;
  for (const std::string& text : texts) {
    Result<Object> item = shown_text(text);
    if (!item) return item;
    if (PyList_Append(list->get(), item->get()) < 0) return py::fetch_error();
  }
  return list;
}

Result<void> set_item(Handle dict, const char* key, Result<Object> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  if (PyDict_SetItemString(dict.get(), key, value->get()) < 0) return py::fetch_error();
  return {};
}

Result<Object> report_to_dict(const ConfigReport& report) {
  Result<Object> dict = py::checked(PyDict_New());
  if (!dict) return dict;
  const std::string& file = report.file.native();
  Result<void> set = set_item(
      *dict, "file",
      py::checked(PyUnicode_DecodeFSDefaultAndSize(file.data(), static_cast<Py_ssize_t>(file.size()))));
  if (set) {
    set = set_item(*dict, "fallback_reason",
                   report.fallback_reason.empty() ? Object::borrow(Py_None)
                                                  : shown_text(report.fallback_reason));
  }
  if (set) set = set_item(*dict, "unknown_keys", text_list(report.unknown_keys));
  if (set) set = set_item(*dict, "invalid_patterns", text_list(report.invalid_patterns));
  if (!set) return std::unexpected(std::move(set.error()));
  return dict;
}

PyObject* config_report(PyObject* /*module*/, PyObject* argument) {
  return py::guarded(
      [&]() -> PyObject* {
        std::string config_path = ".";
        if (!Py_IsNone(argument)) {
          Result<std::string> text = py::to_utf8(argument);
          if (!text) {
            std::move(text.error()).restore();
            return nullptr;
          }
          config_path = std::move(*text);
        }
        Result<Object> dict = report_to_dict(load_config_report(config_path));
        if (!dict) {
          std::move(dict.error()).restore();
          return nullptr;
        }
        return dict->release();
      },
      static_cast<PyObject*>(nullptr));
}

PyMethodDef config_report_def = {
    "config_report", config_report, METH_O,
    "config_report(config_path)\n--\n\n"
    "What the engine loads from the configuration that config_path (None: the\n"
    "current directory) names: a dict with 'file', 'fallback_reason' (None, or\n"
    "why the defaults apply), 'unknown_keys' and 'invalid_patterns'."};

}  // namespace

py::Result<void> add_config_report(py::Handle module) {
  return py::export_function(module, config_report_def);
}

}  // namespace qv
