#include "binding/convert.h"


#include "binding/once.h"
#include "concat.h"

namespace qv::py {
namespace {

OnceObject sequence_abc;

Result<Handle> sequence_class() {
  return sequence_abc.get([]() -> Result<Object> {
    Result<Object> module = checked(PyImport_ImportModule("collections.abc"));
    if (!module) return module;
    return checked(PyObject_GetAttrString(module->get(), "Sequence"));
  });
}

std::string qualified_type_name(Handle value) {
  Object name = Object::steal(PyType_GetQualName(Py_TYPE(value.get())));
  if (name) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(name.get(), &size))
      return std::string(data, static_cast<std::size_t>(size));
  }
  PyErr_Clear();
  return Py_TYPE(value.get())->tp_name;
}

std::unexpected<PyError> not_an_instance(Handle value, std::string_view expected) {
  return make_error(PyExc_TypeError, concat("'", qualified_type_name(value),
                                            "' object is not an instance of '", expected, "'"));
}

std::unexpected<PyError> not_a_sequence(Handle value) {
  std::string name = "Sequence";
  if (Result<Handle> sequence = sequence_class()) {
    Object class_name = Object::steal(PyObject_GetAttrString(sequence->get(), "__name__"));
    Result<std::string> text = class_name ? to_utf8(class_name) : fetch_error();
    if (text) name = std::move(*text);
  } else {
    return std::unexpected(std::move(sequence.error()));
  }
  if (Py_IsNone(value.get()))
    return make_error(PyExc_TypeError, concat("'None' is not an instance of '", name, "'"));
  return not_an_instance(value, name);
}

bool is_numpy_bool(Handle value) {
  PyTypeObject* type = Py_TYPE(value.get());
  Object module = Object::steal(PyType_GetModuleName(type));
  Object name = Object::steal(PyType_GetName(type));
  if (!module || !name) {
    PyErr_Clear();
    return false;
  }
  return PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0 &&
         (PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
          PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0);
}

}  // namespace

Result<std::string> to_utf8(Handle value) {
  if (!PyUnicode_Check(value.get())) return not_an_instance(value, "str");
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value.get(), &size);
  if (data == nullptr) return fetch_error();
  return std::string(data, static_cast<std::size_t>(size));
}

Result<std::uint64_t> to_u64(Handle value) {
  Object index;
  if (!PyLong_Check(value.get())) {
    Result<Object> converted = checked(PyNumber_Index(value.get()));
    if (!converted) return std::unexpected(std::move(converted.error()));
    index = std::move(*converted);
    value = index;
  }
  const unsigned long long number = PyLong_AsUnsignedLongLong(value.get());
  if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return fetch_error();
  return static_cast<std::uint64_t>(number);
}

Result<bool> to_bool(Handle value) {
  if (Py_IsTrue(value.get())) return true;
  if (Py_IsFalse(value.get())) return false;
  if (is_numpy_bool(value)) {
    const int truth = PyObject_IsTrue(value.get());
    if (truth < 0) return fetch_error();
    return truth == 1;
  }
  return not_an_instance(value, "bool");
}

Result<Object> to_str(std::string_view utf8) {
  return checked(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), nullptr));
}

Result<void> check_sequence(Handle value) {
  if (PyUnicode_Check(value.get()))
    return make_error(PyExc_TypeError, "a str cannot be converted to a list");
  if (!PySequence_Check(value.get())) return not_a_sequence(value);
  return {};
}

}  // namespace qv::py
