#include "discovery.h"

namespace qv {

std::vector<std::filesystem::path> collect_python_files(const std::filesystem::path& input,
                                                        const Config& /*config*/) {
  std::error_code error;
  if (std::filesystem::is_regular_file(input, error) && input.extension() == ".py") return {input};
  return {};
}

bool is_test_file(const std::filesystem::path& /*path*/) { return false; }

}  // namespace qv
