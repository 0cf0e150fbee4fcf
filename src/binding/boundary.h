// The module boundary: no C++ exception may unwind into the interpreter.
//
// Broken invariants are signalled with `internal_failure`, which throws; the
// guards below catch everything at each entry point and turn it into a
// Python exception: MemoryError for exhausted memory, otherwise the module's
// InternalError, a direct subclass of BaseException.
#pragma once

#include <Python.h>

#include <source_location>
#include <stdexcept>
#include <string>
#include <utility>

namespace qv::py {

class InternalFailure : public std::runtime_error {
 public:
  InternalFailure(const std::string& text, std::source_location where)
      : std::runtime_error(text), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] void internal_failure(const std::string& text,
                                   std::source_location where = std::source_location::current());

// Raises the Python exception for the exception being handled; call it only
// inside a catch block.
void raise_current_exception() noexcept;

// Runs `body` and returns its result; on a C++ exception returns `failed`
// with the corresponding Python exception set.
template <class Body, class T>
T guarded(Body&& body, T failed) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    raise_current_exception();
    return failed;
  }
}

}  // namespace qv::py
