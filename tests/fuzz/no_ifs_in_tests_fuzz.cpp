// Rule QV002 on arbitrary source text.
#include <cstddef>
#include <cstdint>

#include "rule_fuzz.h"
#include "rules/no_ifs_in_tests.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz_rule<qv::NoIfsInTests>(data, size);
}
