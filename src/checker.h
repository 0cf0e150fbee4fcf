// The check run behind one call of check_files.
#pragma once

#include <filesystem>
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

// The same run on files that discovery has already found: each is read and
// checked as a file found by walking its directory is, whatever its type or
// name, with no discovery of its own.
py::Result<std::vector<Violation>> run_check_on_found(
    const std::vector<std::filesystem::path>& files, std::span<const py::Object> plugin_rules,
    std::optional<std::string> config_path);

}  // namespace qv
