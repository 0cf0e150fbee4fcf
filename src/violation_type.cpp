#include "violation_type.h"

#include <cstddef>
#include <new>
#include <string_view>

#include "binding/arguments.h"
#include "binding/boundary.h"
#include "binding/convert.h"
#include "binding/once.h"
#include "concat.h"

namespace qv {
namespace {

using py::Handle;
using py::Object;
using py::Result;

struct ViolationObject {
  PyObject_HEAD
  Violation record;
};

Violation& record_of(PyObject* self) { return reinterpret_cast<ViolationObject*>(self)->record; }

// Moves `record` into a freshly allocated instance of `type`.
Result<Object> allocate(PyTypeObject* type, Violation&& record) {
  Result<Object> instance = py::checked(type->tp_alloc(type, 0));
  if (!instance) return instance;
  new (&record_of(instance->get())) Violation(std::move(record));
  return instance;
}

void dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  record_of(self).~Violation();
  type->tp_free(self);
  Py_DECREF(type);  // instances of heap types own a reference to their type
}

Result<Violation> record_from_arguments(std::span<PyObject* const> bound) {
  Violation record;
  auto text = [](Handle value, std::string_view name) {
    return py::with_parameter_note(py::to_utf8(value), name);
  };
  auto number = [](Handle value, std::string_view name) {
    return py::with_parameter_note(py::to_u64(value), name);
  };
  auto file_path = text(bound[0], "file_path");
  if (!file_path) return std::unexpected(std::move(file_path.error()));
  auto line = number(bound[1], "line");
  if (!line) return std::unexpected(std::move(line.error()));
  auto col = number(bound[2], "col");
  if (!col) return std::unexpected(std::move(col.error()));
  auto code = text(bound[3], "code");
  if (!code) return std::unexpected(std::move(code.error()));
  auto message = text(bound[4], "message");
  if (!message) return std::unexpected(std::move(message.error()));
  return Violation{std::move(*file_path), *line, *col, std::move(*code), std::move(*message)};
}

constexpr std::string_view kParameterNames[] = {"file_path", "line", "col", "code", "message"};
constexpr py::Signature kSignature{"Violation.__new__()", kParameterNames, 5};

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guarded(
      [&]() -> PyObject* {
        std::vector<PyObject*> names, values;
        if (kwargs != nullptr) {
          Py_ssize_t position = 0;
          PyObject *key, *value;
          while (PyDict_Next(kwargs, &position, &key, &value)) {
            names.push_back(key);
            values.push_back(value);
          }
        }
        PyObject* bound[5];
        const py::CallArguments call{
            {&PyTuple_GET_ITEM(args, 0), static_cast<std::size_t>(PyTuple_GET_SIZE(args))},
            names, values};
        if (auto ok = py::bind_arguments(kSignature, call, bound); !ok) {
          std::move(ok.error()).restore();
          return nullptr;
        }
        Result<Violation> record = record_from_arguments(bound);
        if (!record) {
          std::move(record.error()).restore();
          return nullptr;
        }
        Result<Object> instance = allocate(type, std::move(*record));
        if (!instance) {
          std::move(instance.error()).restore();
          return nullptr;
        }
        return instance->release();
      },
      static_cast<PyObject*>(nullptr));
}

PyObject* printed(PyObject* self, std::string_view prefix, std::string_view suffix,
                  bool separated_fields) {
  return py::guarded(
      [&]() -> PyObject* {
        const Violation& v = record_of(self);
        const std::string text =
            separated_fields
                ? concat(prefix, v.file_path, ", ", v.line, ", ", v.col, ", ", v.code, ", ", v.message,
                         suffix)
                : concat(v.file_path, ':', v.line, ':', v.col, ": ", v.code, ' ', v.message);
        Result<Object> result = py::to_str(text);
        if (!result) {
          std::move(result.error()).restore();
          return nullptr;
        }
        return result->release();
      },
      static_cast<PyObject*>(nullptr));
}

PyObject* repr(PyObject* self) { return printed(self, "Violation(", ")", true); }
PyObject* str(PyObject* self) { return printed(self, "", "", false); }

enum class Field { file_path, line, col, code, message };

PyObject* get_field(PyObject* self, void* closure) {
  const Violation& v = record_of(self);
  auto text = [](const std::string& s) -> PyObject* {
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
  };
  switch (static_cast<Field>(reinterpret_cast<std::uintptr_t>(closure))) {
    case Field::file_path: return text(v.file_path);
    case Field::line: return PyLong_FromUnsignedLongLong(v.line);
    case Field::col: return PyLong_FromUnsignedLongLong(v.col);
    case Field::code: return text(v.code);
    case Field::message: return text(v.message);
  }
  PyErr_SetString(PyExc_SystemError, "unknown Violation field");
  return nullptr;
}

void* field_closure(Field field) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(field));
}

PyGetSetDef getters[] = {
    {"file_path", get_field, nullptr, nullptr, field_closure(Field::file_path)},
    {"line", get_field, nullptr, nullptr, field_closure(Field::line)},
    {"col", get_field, nullptr, nullptr, field_closure(Field::col)},
    {"code", get_field, nullptr, nullptr, field_closure(Field::code)},
    {"message", get_field, nullptr, nullptr, field_closure(Field::message)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

char kDoc[] = "Violation(file_path, line, col, code, message)\n--\n\n";

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(construct)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_str, reinterpret_cast<void*>(str)},
    {Py_tp_getset, getters},
    {Py_tp_doc, kDoc},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {0, nullptr},
};

// Not a base type, no instance dictionary or weak references, and not
// tracked by the cyclic collector: an instance refers to no Python object.
// The class is shared by the whole process, so it is immutable as well.
PyType_Spec violation_type_shape = {
    "builtins.Violation",
    static_cast<int>(sizeof(ViolationObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    slots,
};

py::OnceObject violation_class;

}  // namespace

Result<Handle> violation_type() {
  return violation_class.get([] { return py::checked(PyType_FromSpec(&violation_type_shape)); });
}

Result<Object> new_violation(Violation&& record) {
  Result<Handle> type = violation_type();
  if (!type) return std::unexpected(std::move(type.error()));
  return allocate(reinterpret_cast<PyTypeObject*>(type->get()), std::move(record));
}

Result<Violation> violation_from_object(Handle object) {
  Result<Handle> type = violation_type();
  if (!type) return std::unexpected(std::move(type.error()));
  const int is_instance = PyObject_TypeCheck(object.get(), reinterpret_cast<PyTypeObject*>(type->get()));
  if (!is_instance) {
    Object name = Object::steal(PyType_GetQualName(Py_TYPE(object.get())));
    const char* type_name = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
    if (type_name == nullptr) {
      PyErr_Clear();
      type_name = Py_TYPE(object.get())->tp_name;
    }
    return py::make_error(PyExc_TypeError,
                          concat("'", type_name, "' object is not an instance of 'Violation'"));
  }
  return record_of(object.get());
}

Result<Object> new_violation_list(std::vector<Violation>&& records) {
  Result<Object> list = py::checked(PyList_New(static_cast<Py_ssize_t>(records.size())));
  if (!list) return list;
  for (std::size_t i = 0; i < records.size(); ++i) {
    Result<Object> item = new_violation(std::move(records[i]));
    if (!item) return std::unexpected(std::move(item.error()));
    PyList_SET_ITEM(list->get(), static_cast<Py_ssize_t>(i), item->release());
  }
  return list;
}

}  // namespace qv
