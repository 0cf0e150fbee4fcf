// Python exceptions as values, so that failures travel as return values
// through native code and are raised again only at the module boundary.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "binding/object.h"

namespace qv::py {

class PyError {
 public:
  // Takes the exception that is currently raised; one must be.
  static PyError fetch();
  // A new exception of `type` with `message` as its argument.
  static PyError make(PyObject* type, std::string_view message);

  Handle exception() const { return exception_; }
  // Raises the exception again, leaving this object empty.
  void restore() &&;
  // Attaches a note through the exception's add_note; if that fails the
  // exception stays as it was.
  void add_note(std::string_view note);
  // "<qualified type name>: <str(exception)>", or, when str() fails,
  // "<qualified type name>: <exception str() failed>".
  std::string describe() const;
  // False for KeyboardInterrupt, SystemExit and the other exceptions outside
  // the Exception hierarchy: those ask the program to stop, and no caller
  // may report them as an ordinary failure and carry on.
  bool derives_from_exception() const {
    return PyErr_GivenExceptionMatches(exception_.get(), PyExc_Exception) != 0;
  }

 private:
  explicit PyError(Object exception) : exception_(std::move(exception)) {}
  Object exception_;
};

template <class T>
using Result = std::expected<T, PyError>;

// The currently raised exception as an error result.
inline std::unexpected<PyError> fetch_error() { return std::unexpected(PyError::fetch()); }

inline std::unexpected<PyError> make_error(PyObject* type, std::string_view message) {
  return std::unexpected(PyError::make(type, message));
}

// A new reference from the C API, or the exception it raised.
inline Result<Object> checked(PyObject* new_reference) {
  if (new_reference == nullptr) return fetch_error();
  return Object::steal(new_reference);
}

}  // namespace qv::py
