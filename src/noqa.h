// noqa comments: "# noqa: CODE1, CODE2" suppresses findings on its own line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "violation.h"

namespace qv {

// #\s*noqa:\s*([A-Z][A-Z0-9]+(?:\s*,\s*[A-Z][A-Z0-9]+)*), where \s is the
// Unicode White_Space set; the matcher in noqa.cpp implements exactly this.
inline constexpr std::string_view NOQA_PATTERN =
    R"(#\s*noqa:\s*([A-Z][A-Z0-9]+(?:\s*,\s*[A-Z][A-Z0-9]+)*))";

using FileSources = std::unordered_map<std::string, std::string>;
using NoqaCodes = std::unordered_set<std::string>;

// The code list (capture group 1) of the first match in `line`, if any.
std::optional<std::string_view> find_noqa_codes(std::string_view line);

bool is_suppressed(const Violation& finding, const FileSources& file_sources,
                   const NoqaCodes& noqa_codes);

}  // namespace qv
