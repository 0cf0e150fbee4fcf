#include "walk.h"

namespace qv {

std::vector<std::filesystem::path> walk_python_entries(const std::filesystem::path& /*dir*/) {
  return {};
}

}  // namespace qv
