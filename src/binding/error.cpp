#include "binding/error.h"

#include <optional>
#include <string>

namespace qv::py {
namespace {

// UTF-8 of a str object; characters that UTF-8 cannot carry (lone
// surrogates) are written as backslash escapes. Nothing, with the error
// cleared, if even that fails.
std::optional<std::string> utf8_of(Handle text) {
  Object bytes = Object::steal(PyUnicode_AsEncodedString(text.get(), "utf-8", "backslashreplace"));
  if (!bytes) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
}

}  // namespace

PyError PyError::fetch() {
  PyObject* raised = PyErr_GetRaisedException();
  if (raised == nullptr) {
    // A C-API call failed without setting an exception: a broken contract,
    // reported rather than hidden.
    PyErr_SetString(PyExc_SystemError, "error return without exception set");
    raised = PyErr_GetRaisedException();
  }
  return PyError(Object::steal(raised));
}

PyError PyError::make(PyObject* type, std::string_view message) {
  PyErr_SetObject(type, Object::steal(PyUnicode_FromStringAndSize(message.data(),
                                                                 static_cast<Py_ssize_t>(message.size())))
                            .get());
  return fetch();
}

void PyError::restore() && { PyErr_SetRaisedException(exception_.release()); }

void PyError::add_note(std::string_view note) {
  Object text = Object::steal(
      PyUnicode_FromStringAndSize(note.data(), static_cast<Py_ssize_t>(note.size())));
  if (!text) {
    PyErr_Clear();
    return;
  }
  Object name = Object::steal(PyUnicode_InternFromString("add_note"));
  if (!name) {
    PyErr_Clear();
    return;
  }
  PyObject* args[] = {exception_.get(), text.get()};
  Object result = Object::steal(PyObject_VectorcallMethod(
      name.get(), args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  if (!result) PyErr_Clear();
}

std::string PyError::describe() const {
  std::string text;
  Object type_name = Object::steal(PyType_GetQualName(Py_TYPE(exception_.get())));
  if (auto name = type_name ? utf8_of(type_name) : std::nullopt) {
    text = *name;
  } else {
    PyErr_Clear();
    text = Py_TYPE(exception_.get())->tp_name;
  }
  Object message = Object::steal(PyObject_Str(exception_.get()));
  std::optional<std::string> message_text;
  if (message) {
    message_text = utf8_of(message);
  } else {
    PyErr_Clear();
  }
  if (message_text) {
    text += ": ";
    text += *message_text;
  } else {
    text += ": <exception str() failed>";
  }
  return text;
}

}  // namespace qv::py
