#include "binding/boundary.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "binding/once.h"
#include "concat.h"
#include "diagnostics.h"

namespace qv::py {
namespace {

constexpr const char* kGenericText = "internal failure in the checking engine";

OnceObject internal_error_type;

Result<Handle> internal_error() {
  return internal_error_type.get([]() -> Result<Object> {
    return checked(PyErr_NewExceptionWithDoc(
        "qv_linter._internal.InternalError",
        "A broken invariant inside the checking engine (a bug, not a problem with the input).",
        PyExc_BaseException, nullptr));
  });
}

void raise_internal_error(const std::string& text, const std::string& place) {
  write_warning(concat("qv-linter: internal failure at ", place, ": ", text));
  Result<Handle> type = internal_error();
  if (!type) {
    std::fputs("uncaught panic at ffi boundary\n", stderr);
    std::abort();
  }
  Object message = Object::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!message) {
    std::fputs("uncaught panic at ffi boundary\n", stderr);
    std::abort();
  }
  PyErr_SetObject(type->get(), message.get());
}

}  // namespace

void internal_failure(const std::string& text, std::source_location where) {
  throw InternalFailure(text.empty() ? kGenericText : text, where);
}

void raise_current_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const InternalFailure& failure) {
    raise_internal_error(failure.what(),
                         concat(failure.where().file_name(), ':', failure.where().line()));
  } catch (const std::exception& error) {
    raise_internal_error(*error.what() ? error.what() : kGenericText, "an unknown place");
  } catch (...) {
    raise_internal_error(kGenericText, "an unknown place");
  }
}

}  // namespace qv::py
