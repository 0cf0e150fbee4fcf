// Glob patterns for exclusions and per-file ignores: case-sensitive, matched
// against a whole text, with wildcards that also match "/".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

class GlobPattern {
 public:
  // Empty for an invalid pattern: "**" beside other characters in one
  // component, three or more "*" in a row, or "[" without its "]".
  static std::optional<GlobPattern> compile(std::string_view pattern);

  bool matches(std::string_view text) const;

 private:
  explicit GlobPattern(std::string pattern) : pattern_(std::move(pattern)) {}
  std::string pattern_;
};

}  // namespace qv
