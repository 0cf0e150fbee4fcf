// The arguments of a check call, bound and converted as check_files takes them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "binding/arguments.h"
#include "binding/error.h"
#include "binding/object.h"

namespace qv::py {

struct CheckArguments {
  std::vector<std::string> paths;
  std::vector<Object> rules;
  std::optional<std::string> config_path;
};

// Binds (paths, python_rules, config_path=None) for the function named in
// `function` (such as "check_files()") and converts each, in that order.
Result<CheckArguments> check_arguments(std::string_view function, PyObject* const* args,
                                       Py_ssize_t nargs, PyObject* kwnames);

}  // namespace qv::py
