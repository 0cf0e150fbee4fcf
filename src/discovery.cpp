#include "discovery.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "glob.h"
#include "text.h"
#include "walk.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// The extension is what follows the last "." of the last component; a name
// whose only "." is its first character (".py") has none.
bool has_python_extension(const fs::path& path) { return path.extension() == ".py"; }

// The exclusions of a walk, compiled once. Besides matching found paths,
// they tell which directories the walk need not enter: an entry that ends
// in "/*" or "/**" after a part P that matches a directory matches every
// path below it, since a trailing star matches any text, "/" included.
class Exclusions {
 public:
  explicit Exclusions(const Config& config) {
    for (const std::string& entry : config.effective_exclude()) {
      // An invalid entry is dropped silently; the others keep their order.
      std::optional<GlobPattern> pattern = GlobPattern::compile(entry);
      if (!pattern) continue;
      patterns_.push_back(std::move(*pattern));
      if (std::optional<GlobPattern> tree = tree_pattern(entry)) trees_.push_back(std::move(*tree));
    }
  }

  // Exclusions are anchored at the input directory: they are matched
  // against the found path relative to it. That is the same as matching the
  // directory's text, "/" and the entry against the found path, but holds
  // however the directory is spelt (".", "./src", "src/") and whatever
  // characters its name holds, since the directory's text never becomes
  // part of a pattern.
  bool excludes(const std::string& relative) const { return any_matches(patterns_, relative); }

  // Whether every path below the directory is excluded.
  bool excludes_everything_below(const std::string& relative) const {
    return any_matches(trees_, relative);
  }

 private:
  static bool any_matches(const std::vector<GlobPattern>& patterns, const std::string& relative) {
    if (patterns.empty()) return false;
    const std::string text = utf8_lossy(relative);
    return std::any_of(patterns.begin(), patterns.end(),
                       [&text](const GlobPattern& pattern) { return pattern.matches(text); });
  }

  // P for an entry "P/*" or "P/**". P must not end in "*": before the "/"
  // that ends it, a "**" would read differently than at P's end.
  static std::optional<GlobPattern> tree_pattern(std::string_view entry) {
    std::string_view head = entry;
    if (head.ends_with("/**")) head.remove_suffix(3);
    else if (head.ends_with("/*")) head.remove_suffix(2);
    else return std::nullopt;
    if (head.empty() || head.ends_with('*')) return std::nullopt;
    return GlobPattern::compile(head);
  }

  std::vector<GlobPattern> patterns_;
  std::vector<GlobPattern> trees_;
};

Discovery discover_in_directory(const fs::path& dir, const Config& config) {
  const Exclusions exclusions(config);
  WalkResult walked = walk_python_tree(dir, [&exclusions](const std::string& relative) {
    return exclusions.excludes_everything_below(relative);
  });
  Discovery discovery{{}, std::move(walked.skipped)};
  for (FoundEntry& entry : walked.found) {
    if (!exclusions.excludes(entry.relative)) discovery.files.push_back(std::move(entry.path));
  }
  return discovery;
}

// The components of a path that are names: empty and "." segments are
// skipped, and ".." and the root are no names.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment != ".") parts.push_back(segment);
    start = end + 1;
  }
  return parts;
}

}  // namespace

Discovery discover_python_files(const fs::path& input, const Config& config) {
  std::error_code error;
  const fs::file_status status = fs::status(input, error);
  if (fs::is_regular_file(status)) {
    // A file named directly is checked whatever the exclusions say.
    if (has_python_extension(input)) return {{input}, {}};
    return {};
  }
  if (fs::is_directory(status)) return discover_in_directory(input, config);
  return {};
}

std::vector<bool> excluded_paths(const std::vector<std::string>& relative_paths,
                                 const Config& config) {
  const Exclusions exclusions(config);
  std::vector<bool> excluded;
  excluded.reserve(relative_paths.size());
  for (const std::string& relative : relative_paths) excluded.push_back(exclusions.excludes(relative));
  return excluded;
}

std::vector<fs::path> collect_python_files(const fs::path& input, const Config& config) {
  return discover_python_files(input, config).files;
}

bool is_test_file(const fs::path& path) {
  const std::vector<std::string_view> parts = components(path.native());
  if (!parts.empty() && parts.back() != "..") {
    const std::string name = utf8_lossy(parts.back());
    if (name.starts_with("test_") || name.ends_with("_test.py")) return true;
  }
  return std::find(parts.begin(), parts.end(), "tests") != parts.end();
}

}  // namespace qv
