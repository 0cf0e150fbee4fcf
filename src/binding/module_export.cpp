#include "binding/module_export.h"

#include "binding/boundary.h"

namespace qv::py {

Result<void> export_name(Handle module, const char* name, Handle value) {
  Object all = Object::steal(PyObject_GetAttrString(module.get(), "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fetch_error();
    PyErr_Clear();
    Result<Object> created = checked(PyList_New(0));
    if (!created) return std::unexpected(std::move(created.error()));
    if (PyObject_SetAttrString(module.get(), "__all__", created->get()) < 0) return fetch_error();
    all = std::move(*created);
  }
  Result<Object> key = checked(PyUnicode_FromString(name));
  if (!key) return std::unexpected(std::move(key.error()));
  if (PyList_Append(all.get(), key->get()) < 0) return fetch_error();
  if (PyObject_SetAttr(module.get(), key->get(), value.get()) < 0) return fetch_error();
  return {};
}

Result<void> export_function(Handle module, PyMethodDef& def) {
  Result<Object> module_name = checked(PyModule_GetNameObject(module.get()));
  if (!module_name) return std::unexpected(std::move(module_name.error()));
  Result<Object> function = checked(PyCFunction_NewEx(&def, module.get(), module_name->get()));
  if (!function) return std::unexpected(std::move(function.error()));
  return export_name(module, def.ml_name, *function);
}

int exec_module(PyObject* module, Result<void> (*fill)(Handle module)) noexcept {
  return guarded(
      [&]() -> int {
        if (Result<void> filled = fill(Handle(module)); !filled) {
          std::move(filled.error()).restore();
          return -1;
        }
        return 0;
      },
      -1);
}

}  // namespace qv::py
