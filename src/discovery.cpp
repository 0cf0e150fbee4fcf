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

std::vector<GlobPattern> compile_exclusions(const Config& config) {
  std::vector<GlobPattern> patterns;
  for (const std::string& entry : config.effective_exclude()) {
    // An invalid entry is dropped silently; the others keep their order.
    if (std::optional<GlobPattern> pattern = GlobPattern::compile(entry))
      patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

// Exclusions are anchored at the input directory: they are matched against
// the found path relative to it. That is the same as matching the directory's
// text, "/" and the entry against the found path, but holds however the
// directory is spelt (".", "./src", "src/") and whatever characters its name
// holds, since the directory's text never becomes part of a pattern.
bool is_excluded(const std::vector<GlobPattern>& exclusions, const std::string& relative) {
  const std::string text = utf8_lossy(relative);
  return std::any_of(exclusions.begin(), exclusions.end(),
                     [&text](const GlobPattern& pattern) { return pattern.matches(text); });
}

std::vector<fs::path> collect_from_directory(const fs::path& dir, const Config& config) {
  const std::vector<GlobPattern> exclusions = compile_exclusions(config);
  std::vector<fs::path> files;
  for (FoundEntry& entry : walk_python_entries(dir)) {
    if (!is_excluded(exclusions, entry.relative)) files.push_back(std::move(entry.path));
  }
  return files;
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

std::vector<fs::path> collect_python_files(const fs::path& input, const Config& config) {
  std::error_code error;
  const fs::file_status status = fs::status(input, error);
  if (fs::is_regular_file(status)) {
    // A file named directly is checked whatever the exclusions say.
    if (has_python_extension(input)) return {input};
    return {};
  }
  if (fs::is_directory(status)) return collect_from_directory(input, config);
  return {};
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
