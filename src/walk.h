// Depth-first directory walk that finds entries named "*.py".
#pragma once

#include <filesystem>
#include <vector>

namespace qv {

// Every entry below `dir` whose name ends in ".py" (files, links, and
// directories, each directory before its contents), in depth-first order with
// each directory's entries sorted bytewise by name.
std::vector<std::filesystem::path> walk_python_entries(const std::filesystem::path& dir);

}  // namespace qv
