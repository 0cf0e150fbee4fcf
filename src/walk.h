// Depth-first directory walk that finds entries named "*.py".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qv {

struct FoundEntry {
  // The path as the walk yields it: the directory's prefix (see
  // walk_prefix), "/", and `relative`.
  std::filesystem::path path;
  // The entry's path below the walked directory, segments joined by "/".
  std::string relative;
};

// Every entry below `dir` whose name ends in ".py" and is valid UTF-8: files,
// links (even broken ones) and directories, each directory before its
// contents; depth-first, each directory's entries in ascending byte order of
// their names. Hidden directories are entered, symbolic links to directories
// followed, unreadable directories skipped. A directory already on the path
// from `dir` down (the same device and inode) is not entered again, so link
// cycles end.
std::vector<FoundEntry> walk_python_entries(const std::filesystem::path& dir);

// The text that found paths start with, built from `dir` as written: leading
// "." segments and empty segments dropped, everything else kept. "src",
// "./src", "src/" and "src//" all give "src"; ".", "./" and ".//" give ""
// (found paths are then relative, without "./"); "/" stays "/".
std::string walk_prefix(const std::filesystem::path& dir);

}  // namespace qv
