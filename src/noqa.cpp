#include "noqa.h"

namespace qv {

std::optional<std::string_view> find_noqa_codes(std::string_view /*line*/) { return std::nullopt; }

bool is_suppressed(const Violation& /*finding*/, const FileSources& /*file_sources*/,
                   const NoqaCodes& /*noqa_codes*/) {
  return false;
}

}  // namespace qv
