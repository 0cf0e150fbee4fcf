// Query rules: the input is a query, an `inside` query, a `not-has` query
// and a Python source, separated by lines "====". Each rule that compiles
// runs over the source alone and in a joint pass, which must agree.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "query/query_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view parts[4];
  for (std::string_view& part : parts) {
    const std::size_t end = rest.find("\n====\n");
    part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 6);
  }
  (void)qv::probe_query_rule(parts[0], "at {finding}", parts[1], parts[2], parts[3]);
  return 0;
}
