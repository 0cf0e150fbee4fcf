// The protocol of plugin rules: Python objects with the attributes `code`,
// `test_only` and `allow_noqa` and a method `check(path, text)`. Every read
// goes to the object afresh; nothing is cached.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "binding/error.h"
#include "violation.h"

namespace qv {

py::Result<std::string> read_plugin_code(py::Handle rule);
py::Result<bool> read_plugin_test_only(py::Handle rule);
py::Result<bool> read_plugin_allow_noqa(py::Handle rule);

// Calls rule.check(path_text, text) and returns what it returned.
py::Result<py::Object> call_plugin_check(py::Handle rule, std::string_view path_text,
                                         std::string_view text);

// Converts a result of `check` into records, all or nothing.
py::Result<std::vector<Violation>> convert_plugin_result(py::Handle result);

}  // namespace qv
