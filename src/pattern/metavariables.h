// The metavariables of a pattern's snippet ($NAME, $$$NAME, $$$, $_), which
// are not Python: each is replaced by an identifier of its own before the
// snippet is parsed, and found again in the parsed tree by that identifier.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct Metavariable {
  std::string name;   // without the dollars; empty for $$$ alone
  bool multi = false;  // $$$: zero or more sibling nodes
  // Whether the variable captures: not $_ nor $$$ alone, nor a name that
  // starts with an underscore.
  bool captures() const { return !name.empty() && name.front() != '_'; }
};

class SubstitutedSnippet {
 public:
  // `snippet` with every metavariable replaced by a placeholder identifier.
  static SubstitutedSnippet of(std::string_view snippet);

  const std::string& text() const { return text_; }
  // The metavariable whose placeholder is exactly `identifier`, if any.
  std::optional<Metavariable> metavariable(std::string_view identifier) const;
  // The offset in the original snippet of an offset in text().
  std::uint32_t original_offset(std::uint32_t offset) const;

 private:
  struct Replacement {
    std::uint32_t start;           // in text()
    std::uint32_t end;             // in text()
    std::uint32_t original_start;  // in the snippet
    std::uint32_t original_end;
    Metavariable variable;
  };
  std::string text_;
  std::vector<Replacement> replacements_;
};

}  // namespace qv
