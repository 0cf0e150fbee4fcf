#include "binding/arguments.h"

#include "concat.h"

#include <algorithm>
#include <string>

namespace qv::py {
namespace {

std::unexpected<PyError> too_many_positional(const Signature& signature, std::size_t given) {
  const char* verb = given == 1 ? "was" : "were";
  if (signature.required == signature.names.size())
    return make_error(PyExc_TypeError,
                      concat(signature.function, " takes ", signature.names.size(),
                             " positional arguments but ", given, ' ', verb, " given"));
  return make_error(PyExc_TypeError,
                    concat(signature.function, " takes from ", signature.required, " to ",
                           signature.names.size(), " positional arguments but ", given, ' ', verb,
                           " given"));
}

// The keyword's position among the parameters, or -1. Names are compared as
// UTF-8 text; a name that is not valid UTF-8 matches nothing.
std::ptrdiff_t parameter_index(const Signature& signature, PyObject* keyword) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_Check(keyword) ? PyUnicode_AsUTF8AndSize(keyword, &size) : nullptr;
  if (data == nullptr) {
    PyErr_Clear();
    return -1;
  }
  const std::string_view name(data, static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < signature.names.size(); ++i)
    if (signature.names[i] == name) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

std::unexpected<PyError> unexpected_keyword(const Signature& signature, PyObject* keyword) {
  const std::string function(signature.function);
  PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%S'", function.c_str(),
               keyword);
  return fetch_error();
}

std::unexpected<PyError> missing_arguments(const Signature& signature,
                                           std::span<PyObject* const> bound) {
  std::string names;
  std::size_t missing = 0;
  for (std::size_t i = 0; i < signature.required; ++i) {
    if (bound[i] != nullptr) continue;
    if (missing++ > 0) names += " and ";
    names += concat("'", signature.names[i], "'");
  }
  return make_error(PyExc_TypeError,
                    concat(signature.function, " missing ", missing, " required positional ",
                           missing == 1 ? "argument" : "arguments", ": ", names));
}

}  // namespace

CallArguments vectorcall_arguments(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto positional = static_cast<std::size_t>(PyVectorcall_NARGS(nargs));
  const auto keywords = kwnames ? static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames)) : 0;
  return {{args, positional},
          {keywords ? &PyTuple_GET_ITEM(kwnames, 0) : nullptr, keywords},
          {args + positional, keywords}};
}

Result<void> bind_arguments(const Signature& signature, const CallArguments& call,
                            std::span<PyObject*> bound) {
  std::fill(bound.begin(), bound.end(), nullptr);
  if (call.positional.size() > signature.names.size())
    return too_many_positional(signature, call.positional.size());
  std::copy(call.positional.begin(), call.positional.end(), bound.begin());

  for (std::size_t k = 0; k < call.keyword_names.size(); ++k) {
    const std::ptrdiff_t index = parameter_index(signature, call.keyword_names[k]);
    if (index < 0) return unexpected_keyword(signature, call.keyword_names[k]);
    if (bound[static_cast<std::size_t>(index)] != nullptr)
      return make_error(PyExc_TypeError,
                        concat(signature.function, " got multiple values for argument '",
                               signature.names[static_cast<std::size_t>(index)], "'"));
    bound[static_cast<std::size_t>(index)] = call.keyword_values[k];
  }

  for (std::size_t i = 0; i < signature.required; ++i)
    if (bound[i] == nullptr) return missing_arguments(signature, bound);
  return {};
}

}  // namespace qv::py
