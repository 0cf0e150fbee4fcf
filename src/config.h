// The linter's configuration and the decisions made from it.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "glob.h"

namespace qv {

inline constexpr std::array<std::string_view, 4> DEFAULT_EXCLUDE = {
    ".venv/**", "__pycache__/**", "*.egg-info/**", ".git/**"};

struct Config {
  std::vector<std::string> select;
  std::vector<std::string> ignore;
  std::vector<std::string> exclude;
  std::unordered_map<std::string, std::vector<std::string>> per_file_ignores;

  // Whether `select` selects the code; an empty `select` selects every code.
  bool is_rule_selected(std::string_view code) const;
  // Whether the rule with this code must not run on `file`. The empty path
  // asks whether the code is ignored apart from any file.
  bool is_rule_ignored(std::string_view code, const std::filesystem::path& file) const;
  // The exclusion patterns in force: `exclude`, or DEFAULT_EXCLUDE when empty.
  std::vector<std::string> effective_exclude() const;
};

// The per-file-ignores of a Config, compiled once for a whole run: a key
// without wildcards is looked up by its text, the others are matched one by
// one. Config::is_rule_ignored compiles the keys on every call instead.
class PerFileIgnores {
 public:
  explicit PerFileIgnores(const Config& config);

  // The codes that the entries matching the file's path text ignore, one
  // list per entry; a rule does not run on the file when a list matches its
  // code.
  std::vector<const std::vector<std::string>*> for_file(std::string_view file_text) const;

 private:
  std::unordered_map<std::string, std::vector<std::string>> by_path_;
  std::vector<std::pair<GlobPattern, std::vector<std::string>>> by_pattern_;
};

// Whether any of the code patterns matches the code.
bool any_pattern_matches(const std::vector<std::string>& patterns, std::string_view code);

// "*" matches every code, "P*" every code that starts with P, anything else
// only itself.
bool code_pattern_matches(std::string_view pattern, std::string_view code);

// Reads [tool.qv-lint] (or [tool.qv-linter]) of the pyproject.toml that
// `config_path` names or holds. Never fails: any problem gives the default.
Config load_config(std::string_view config_path);

}  // namespace qv
