// noqa comments: "# noqa: CODE1, CODE2" suppresses findings on its own line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "violation.h"

namespace qv {

// #\s*noqa:\s*([A-Z][A-Z0-9]+(?:\s*,\s*[A-Z][A-Z0-9]+)*), where \s is the
// Unicode White_Space set; the matcher in noqa.cpp implements exactly this.
inline constexpr std::string_view NOQA_PATTERN =
    R"(#\s*noqa:\s*([A-Z][A-Z0-9]+(?:\s*,\s*[A-Z][A-Z0-9]+)*))";

// The noqa comments of a file's text: for each line that has a match, the
// match's code list. Only these can ever suppress a finding, so a run keeps
// them rather than the text, and its memory does not grow with the files'
// sizes.
class NoqaComments {
 public:
  NoqaComments(std::string_view text);  // NOLINT: implicit by design
  NoqaComments(const std::string& text) : NoqaComments(std::string_view(text)) {}  // NOLINT
  NoqaComments(const char* text) : NoqaComments(std::string_view(text)) {}         // NOLINT

  // The code list of line `number` (1-based), if the line has a match.
  // Lines end at "\n", which goes with a "\r" right before it; a lone "\r"
  // is part of its line.
  std::optional<std::string_view> codes_on(std::uint64_t number) const;

 private:
  std::vector<std::pair<std::uint64_t, std::string>> lines_;  // by line number
};

using FileSources = std::unordered_map<std::string, NoqaComments>;
using NoqaCodes = std::unordered_set<std::string>;

// The code list (capture group 1) of the first match in `line`, if any.
std::optional<std::string_view> find_noqa_codes(std::string_view line);

bool is_suppressed(const Violation& finding, const FileSources& file_sources,
                   const NoqaCodes& noqa_codes);

}  // namespace qv
