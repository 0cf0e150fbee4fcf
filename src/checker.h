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

// The findings of one of the paths of a run, and whether they may depend on
// another file's text: some finding about another path was produced whose
// code noqa comments may suppress.
struct PathFindings {
  std::vector<Violation> findings;
  bool depends_on_other_files = false;
};

// run_check, its findings divided by the path whose check produced them;
// joined in order they are what run_check returns.
py::Result<std::vector<PathFindings>> run_check_by_path(std::vector<std::string> paths,
                                                        std::span<const py::Object> plugin_rules,
                                                        std::optional<std::string> config_path);

}  // namespace qv
