#include "glob.h"

namespace qv {

std::optional<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  return GlobPattern(std::string(pattern));
}

bool GlobPattern::matches(std::string_view text) const { return text == pattern_; }

}  // namespace qv
