// Conversions between Python objects and native values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "binding/error.h"

namespace qv::py {

// A str (or subclass) as UTF-8. TypeError for anything else; the
// interpreter's UnicodeEncodeError for a string holding a lone surrogate.
Result<std::string> to_utf8(Handle value);

// An int (or subclass) directly, anything else through __index__; the range
// is that of an unsigned 64-bit integer (OverflowError outside it).
Result<std::uint64_t> to_u64(Handle value);

// True and False, and NumPy's bool scalar; TypeError for anything else.
Result<bool> to_bool(Handle value);

// A new str from valid UTF-8.
Result<Object> to_str(std::string_view utf8);

// The checks the sequence conversion makes before iterating: a str is
// refused, and the value must pass the interpreter's sequence check.
Result<void> check_sequence(Handle value);

// Converts every item of a sequence, all or nothing, in iteration order.
template <class T, class Convert>
Result<std::vector<T>> to_vector(Handle value, Convert&& convert) {
  if (auto checked_sequence = check_sequence(value); !checked_sequence)
    return std::unexpected(std::move(checked_sequence.error()));
  std::vector<T> items;
  if (Py_ssize_t size = PyObject_Size(value.get()); size >= 0) {
    items.reserve(static_cast<std::size_t>(size));
  } else {
    PyErr_Clear();  // the length is only a hint
  }
  Result<Object> iterator = checked(PyObject_GetIter(value.get()));
  if (!iterator) return std::unexpected(std::move(iterator.error()));
  while (Object item = Object::steal(PyIter_Next(iterator->get()))) {
    Result<T> converted = convert(Handle(item));
    if (!converted) return std::unexpected(std::move(converted.error()));
    items.push_back(std::move(*converted));
  }
  if (PyErr_Occurred()) return fetch_error();
  return items;
}

// Runs a conversion of one argument and attaches the note naming it.
template <class T>
Result<T> with_parameter_note(Result<T> result, std::string_view parameter) {
  if (!result) result.error().add_note("while processing '" + std::string(parameter) + "'");
  return result;
}

}  // namespace qv::py
