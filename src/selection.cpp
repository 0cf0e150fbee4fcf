#include "config.h"

namespace qv {

bool code_pattern_matches(std::string_view pattern, std::string_view code) {
  return pattern == code;
}

bool Config::is_rule_selected(std::string_view /*code*/) const { return true; }

bool Config::is_rule_ignored(std::string_view /*code*/, const std::filesystem::path& /*file*/) const {
  return false;
}

std::vector<std::string> Config::effective_exclude() const {
  if (!exclude.empty()) return exclude;
  return {DEFAULT_EXCLUDE.begin(), DEFAULT_EXCLUDE.end()};
}

}  // namespace qv
