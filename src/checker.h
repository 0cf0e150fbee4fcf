// The check run behind one call of check_files.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "binding/error.h"
#include "violation.h"

namespace qv {

// Loads the configuration, runs the built-in and plugin rules on every
// Python file the paths stand for, drops what noqa comments suppress and
// returns the remaining findings in order. Fails only when a plugin rule's
// `code` or `test_only` cannot be read. Needs the interpreter attached for
// the whole run.
py::Result<std::vector<Violation>> run_check(std::vector<std::string> paths,
                                             std::span<const py::Object> plugin_rules,
                                             std::optional<std::string> config_path);

}  // namespace qv
