/*
 * Reads a plugin rule's attributes and calls its check through the Python C API, turning the
 * results into C++ values. Each step returns a Result, and the first failure is passed to the
 * caller before any further Python call is made. The functions share only the interned names;
 * attribute values are fetched anew.
 */
#include "plugin_rule.h"

#include "binding/convert.h"
#include "binding/once.h"
#include "violation_type.h"

namespace qv {
namespace {

using py::Handle;
using py::Object;
using py::Result;

// Interned attribute names, made once per process.
py::OnceObject code_name, test_only_name, allow_noqa_name, check_name;

Result<Handle> interned(py::OnceObject& cache, const char* text) {
  return cache.get([text] { return py::checked(PyUnicode_InternFromString(text)); });
}

// The name's own creation can fail, so its error is passed on before the attribute is looked up.
Result<Object> read_attribute(Handle rule, py::OnceObject& cache, const char* name) {
  Result<Handle> key = interned(cache, name);
  if (!key) return std::unexpected(std::move(key.error()));
  return py::checked(PyObject_GetAttr(rule.get(), key->get()));
}

Result<bool> read_flag(Handle rule, py::OnceObject& cache, const char* name) {
  Result<Object> value = read_attribute(rule, cache, name);
  if (!value) return std::unexpected(std::move(value.error()));
  return py::to_bool(*value);
}

}  // namespace

Result<std::string> read_plugin_code(Handle rule) {
  Result<Object> value = read_attribute(rule, code_name, "code");
  if (!value) return std::unexpected(std::move(value.error()));
  return py::to_utf8(*value);
}

Result<bool> read_plugin_test_only(Handle rule) {
  return read_flag(rule, test_only_name, "test_only");
}

Result<bool> read_plugin_allow_noqa(Handle rule) {
  return read_flag(rule, allow_noqa_name, "allow_noqa");
}

Result<Object> call_plugin_check(Handle rule, std::string_view path_text, std::string_view text) {
  Result<Handle> method = interned(check_name, "check");
  if (!method) return std::unexpected(std::move(method.error()));
  Result<Object> path_object = py::to_str(path_text);
  if (!path_object) return path_object;
  Result<Object> text_object = py::to_str(text);
  if (!text_object) return text_object;
  // The receiver goes first, as PyObject_VectorcallMethod expects, and counts towards the 3
  // arguments. The offset flag lets the callee change args[0] for the time of the call, which this
  // local array allows.
  PyObject* args[] = {rule.get(), path_object->get(), text_object->get()};
  return py::checked(PyObject_VectorcallMethod(
      method->get(), args, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

Result<std::vector<Violation>> convert_plugin_result(Handle result) {
  return py::to_vector<Violation>(result, violation_from_object);
}

}  // namespace qv
