#include "rules/no_inline_imports.h"

namespace qv {

std::vector<Violation> NoInlineImports::check(const std::filesystem::path& /*path*/,
                                              std::string_view /*text*/) const {
  return {};
}

}  // namespace qv
