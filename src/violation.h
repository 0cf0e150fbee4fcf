// One finding: which file, where in it, which rule, and what the rule says.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

// A plain value that owns its texts. Lines and columns are 1-based; nothing
// is validated, so empty texts and zeros are legal values.
struct Violation {
  std::string file_path;
  std::uint64_t line = 0;
  std::uint64_t col = 0;
  std::string code;
  std::string message;

  friend bool operator==(const Violation&, const Violation&) = default;
};

}  // namespace qv
