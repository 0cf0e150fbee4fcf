// Glob patterns: the first line of the input is the pattern, the rest the
// text it is matched against.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "glob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view pattern = input.substr(0, newline);
  const std::string_view text =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  const auto compiled = qv::GlobPattern::compile(pattern);
  if (!compiled) return 0;
  const bool matched = compiled->matches(text);
  if (compiled->matches(text) != matched) std::abort();  // matching keeps no state

  // Text without wildcards, sets or escapes stands for itself.
  if (pattern.find_first_of("*?[]\\") == std::string_view::npos && !compiled->matches(pattern))
    std::abort();
  return 0;
}
