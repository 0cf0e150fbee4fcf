#include "binding/check_arguments.h"

#include "binding/convert.h"

namespace qv::py {

namespace {
constexpr std::string_view kParameterNames[] = {"paths", "python_rules", "config_path"};
}  // namespace

Result<CheckArguments> check_arguments(std::string_view function, PyObject* const* args,
                                       Py_ssize_t nargs, PyObject* kwnames) {
  const Signature signature{function, kParameterNames, 2};
  const CallArguments call = vectorcall_arguments(args, nargs, kwnames);
  PyObject* bound[3];
  if (Result<void> ok = bind_arguments(signature, call, bound); !ok)
    return std::unexpected(std::move(ok.error()));

  CheckArguments arguments;
  Result<std::vector<std::string>> paths =
      with_parameter_note(to_vector<std::string>(bound[0], to_utf8), "paths");
  if (!paths) return std::unexpected(std::move(paths.error()));
  arguments.paths = std::move(*paths);

  Result<std::vector<Object>> rules = with_parameter_note(
      to_vector<Object>(bound[1], [](Handle rule) -> Result<Object> { return Object::borrow(rule); }),
      "python_rules");
  if (!rules) return std::unexpected(std::move(rules.error()));
  arguments.rules = std::move(*rules);

  if (bound[2] != nullptr && !Py_IsNone(bound[2])) {
    Result<std::string> text = with_parameter_note(to_utf8(bound[2]), "config_path");
    if (!text) return std::unexpected(std::move(text.error()));
    arguments.config_path = std::move(*text);
  }
  return arguments;
}

}  // namespace qv::py
