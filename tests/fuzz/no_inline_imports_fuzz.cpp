// Rule QV001 on arbitrary source text.
#include <cstddef>
#include <cstdint>

#include "rule_fuzz.h"
#include "rules/no_inline_imports.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz_rule<qv::NoInlineImports>(data, size);
}
