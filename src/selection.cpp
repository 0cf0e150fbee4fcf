#include <algorithm>

#include "config.h"
#include "glob.h"
#include "text.h"

namespace qv {
namespace {

// A key with none of the pattern's special characters matches exactly its
// own text.
bool is_plain_path(std::string_view key) {
  return key.find_first_of("*?[") == std::string_view::npos;
}

}  // namespace

bool any_pattern_matches(const std::vector<std::string>& patterns, std::string_view code) {
  return std::any_of(patterns.begin(), patterns.end(), [code](const std::string& pattern) {
    return code_pattern_matches(pattern, code);
  });
}

PerFileIgnores::PerFileIgnores(const Config& config) {
  for (const auto& [key, codes] : config.per_file_ignores) {
    if (is_plain_path(key)) {
      by_path_.emplace(key, codes);
    } else if (std::optional<GlobPattern> files = GlobPattern::compile(key)) {
      // An invalid key disables only its own entry.
      by_pattern_.emplace_back(std::move(*files), codes);
    }
  }
}

std::vector<const std::vector<std::string>*> PerFileIgnores::for_file(
    std::string_view file_text) const {
  std::vector<const std::vector<std::string>*> lists;
  if (const auto entry = by_path_.find(std::string(file_text)); entry != by_path_.end())
    lists.push_back(&entry->second);
  for (const auto& [files, codes] : by_pattern_)
    if (files.matches(file_text)) lists.push_back(&codes);
  return lists;
}

bool code_pattern_matches(std::string_view pattern, std::string_view code) {
  if (pattern == "*") return true;
  if (pattern.size() > 1 && pattern.ends_with('*')) {
    pattern.remove_suffix(1);
    return code.starts_with(pattern);
  }
  return pattern == code;
}

bool Config::is_rule_selected(std::string_view code) const {
  return select.empty() || any_pattern_matches(select, code);
}

// The keys are compiled on every call rather than cached: a pattern compiles
// in time linear in its length, the lists are short, and a Config without
// hidden state stays a plain aggregate that is safe to copy.
bool Config::is_rule_ignored(std::string_view code, const std::filesystem::path& file) const {
  if (any_pattern_matches(ignore, code)) return true;
  if (per_file_ignores.empty()) return false;  // spares the path's text on every file
  const std::string file_text = path_text(file);
  for (const auto& [key, codes] : per_file_ignores) {
    if (!any_pattern_matches(codes, code)) continue;
    const std::optional<GlobPattern> files = GlobPattern::compile(key);
    // An invalid key disables only its own entry.
    if (files && files->matches(file_text)) return true;
  }
  return false;
}

std::vector<std::string> Config::effective_exclude() const {
  if (!exclude.empty()) return exclude;
  return {DEFAULT_EXCLUDE.begin(), DEFAULT_EXCLUDE.end()};
}

}  // namespace qv
