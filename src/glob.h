// Glob patterns for exclusions and per-file ignores: case-sensitive, matched
// against a whole text, with wildcards that also match "/".
//
//   ?        any one character
//   *        any run of characters, also none
//   **       a whole path component: any run of characters after which the
//            rest of the pattern starts at the same place or right after a
//            "/"; a "/" following it belongs to it
//   [set]    one character of the set (single characters and ranges "a-z";
//            "]" first is a member, "-" first or last is a member)
//   [!set]   one character not in the set
//
// Characters are Unicode scalar values of UTF-8 text; a byte that is not
// part of valid UTF-8 counts as one character of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class GlobPattern {
 public:
  // Empty for an invalid pattern: "**" beside other characters in one
  // component, three or more "*" in a row, or "[" without its "]".
  static std::optional<GlobPattern> compile(std::string_view pattern);

  // Whether the whole of `text` matches. The cost is bounded by the length
  // of the text times the length of the pattern, whatever the pattern.
  bool matches(std::string_view text) const;

  struct Range {
    char32_t first;
    char32_t last;
  };
  struct Token {
    enum class Kind { Literal, AnyChar, Set, Star, Globstar };
    Kind kind;
    char32_t literal = 0;         // Literal
    bool negated = false;         // Set
    std::vector<Range> set = {};  // Set
  };

 private:
  GlobPattern(std::vector<Token> tokens, std::string literal_prefix);
  std::vector<Token> tokens_;
  // The bytes of the pattern's leading and trailing literal characters: a
  // text that does not start and end with them cannot match, which spares
  // most matches their simulation when many patterns are tried on one text.
  std::string literal_prefix_;
  std::string literal_suffix_;
};

}  // namespace qv
