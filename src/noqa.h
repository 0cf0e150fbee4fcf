// noqa comments: "# noqa: CODE1, CODE2" suppresses findings on its own line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "violation.h"

namespace qv {

// #\s*noqa:\s*([A-Z][A-Z0-9]+(?:\s*,\s*[A-Z][A-Z0-9]+)*), where \s is the
// Unicode White_Space set; the matcher in noqa.cpp implements exactly this.
inline constexpr std::string_view NOQA_PATTERN =
    R"(#\s*noqa:\s*([A-Z][A-Z0-9]+(?:\s*,\s*[A-Z][A-Z0-9]+)*))";

// A file's text, with the starts of its lines indexed on first use so that
// finding many lines costs one pass over the text. Not thread-safe.
class SourceText {
 public:
  SourceText(std::string text) : text_(std::move(text)) {}  // NOLINT: implicit by design
  SourceText(const char* text) : text_(text) {}             // NOLINT: implicit by design

  // Line `number` (1-based), without its line break. Lines end at "\n",
  // which goes with a "\r" right before it; a lone "\r" is part of its line.
  std::optional<std::string_view> line(std::uint64_t number) const;

 private:
  std::string text_;
  mutable std::optional<std::vector<std::size_t>> line_starts_;
};

using FileSources = std::unordered_map<std::string, SourceText>;
using NoqaCodes = std::unordered_set<std::string>;

// The code list (capture group 1) of the first match in `line`, if any.
std::optional<std::string_view> find_noqa_codes(std::string_view line);

bool is_suppressed(const Violation& finding, const FileSources& file_sources,
                   const NoqaCodes& noqa_codes);

}  // namespace qv
