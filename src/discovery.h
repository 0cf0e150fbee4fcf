// Turning input paths into the Python files to check.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "config.h"
#include "walk.h"

namespace qv {

// A Python file stands for itself, a directory for the Python files below it
// that no exclusion matches, anything else for nothing.
std::vector<std::filesystem::path> collect_python_files(const std::filesystem::path& input,
                                                        const Config& config);

// What collect_python_files finds, and what the walk of a directory had to
// skip on the way (nothing for a file, or a directory it pruned).
struct Discovery {
  std::vector<std::filesystem::path> files;
  std::vector<SkippedEntry> skipped;
};

Discovery discover_python_files(const std::filesystem::path& input, const Config& config);

// For each path, relative to the directory that the exclusions are anchored
// at, whether a walk of that directory would leave it out.
std::vector<bool> excluded_paths(const std::vector<std::string>& relative_paths,
                                 const Config& config);

// Decided from the path's text alone.
bool is_test_file(const std::filesystem::path& path);

}  // namespace qv
