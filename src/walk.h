// Depth-first directory walk that finds entries named "*.py".
#pragma once

#include <filesystem>
#include <functional>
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

// What the walk had to leave out, and why.
enum class SkipReason { UnreadableDirectory, NameNotUtf8, PathTooLong };

struct SkippedEntry {
  // The path as a found path would be spelt (see FoundEntry::path).
  std::filesystem::path path;
  SkipReason reason;
};

struct WalkResult {
  std::vector<FoundEntry> found;
  std::vector<SkippedEntry> skipped;
};

// Told a directory's path below the walked one (as FoundEntry::relative),
// says whether nothing below it can be wanted, so the walk need not enter it.
using PrunePredicate = std::function<bool(const std::string& relative)>;

// Every entry below `dir` whose name ends in ".py" and is valid UTF-8: files,
// links (even broken ones) and directories, each directory before its
// contents; depth-first, each directory's entries in ascending byte order of
// their names. Hidden directories are entered, symbolic links to directories
// followed, unreadable directories skipped. A directory already on the path
// from `dir` down (the same device and inode) is not entered again, so link
// cycles end.
std::vector<FoundEntry> walk_python_entries(const std::filesystem::path& dir);

// The same walk, which does not enter the directories that `prune` names
// (the directory itself is still found) and also tells what it skipped: a
// directory it could not list, a "*.py" name that is not UTF-8, a path the
// system refused as too long. Nothing below a pruned directory is skipped.
WalkResult walk_python_tree(const std::filesystem::path& dir, const PrunePredicate& prune = {});

std::string_view skip_reason_text(SkipReason reason);

// The text that found paths start with, built from `dir` as written: leading
// "." segments and empty segments dropped, everything else kept. "src",
// "./src", "src/" and "src//" all give "src"; ".", "./" and ".//" give ""
// (found paths are then relative, without "./"); "/" stays "/".
std::string walk_prefix(const std::filesystem::path& dir);

}  // namespace qv
