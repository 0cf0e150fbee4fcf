// Binding call arguments to named parameters, with the interpreter's usual
// TypeError texts.
#pragma once

#include <span>
#include <string_view>

#include "binding/error.h"

namespace qv::py {

struct Signature {
  std::string_view function;                // full name, such as "check_files()"
  std::span<const std::string_view> names;  // every parameter, in order
  std::size_t required;                     // the first `required` must be given
};

// The arguments of one call: positional values, then keyword names and their
// values (both borrowed from the caller).
struct CallArguments {
  std::span<PyObject* const> positional;
  std::span<PyObject* const> keyword_names;
  std::span<PyObject* const> keyword_values;
};

// The arguments of a METH_FASTCALL | METH_KEYWORDS call as the interpreter
// passes them.
CallArguments vectorcall_arguments(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Fills `bound` (one slot per parameter) with borrowed references; a slot
// stays null when its optional parameter was not given.
Result<void> bind_arguments(const Signature& signature, const CallArguments& call,
                            std::span<PyObject*> bound);

}  // namespace qv::py
