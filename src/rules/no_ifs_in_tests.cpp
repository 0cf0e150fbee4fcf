#include "rules/no_ifs_in_tests.h"

namespace qv {

std::vector<Violation> NoIfsInTests::check(const std::filesystem::path& /*path*/,
                                           std::string_view /*text*/) const {
  return {};
}

}  // namespace qv
