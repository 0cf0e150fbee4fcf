// The shape of every function the interpreter calls: a body that returns
// Result<Object>, run inside the boundary guard.
#pragma once

#include <Python.h>

#include <utility>

#include "binding/boundary.h"
#include "binding/error.h"
#include "binding/object.h"

namespace qv::py {

// Runs `body`: its object goes to the caller as a new reference; an error
// result or a C++ exception becomes the Python exception and nullptr.
template <class Body>
PyObject* entry_point(Body&& body) noexcept {
  return guarded(
      [&]() -> PyObject* {
        Result<Object> result = std::forward<Body>(body)();
        if (!result) {
          std::move(result.error()).restore();
          return nullptr;
        }
        return result->release();
      },
      static_cast<PyObject*>(nullptr));
}

}  // namespace qv::py
