// UTF-8 validation and lossy decoding, on which file reading, path texts and
// the rules' input all rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string lossy = qv::utf8_lossy(bytes);
  if (!qv::is_valid_utf8(lossy)) std::abort();
  if (qv::is_valid_utf8(bytes) != (lossy == bytes)) std::abort();
  // Each replacement stands for at least one byte, and takes three.
  if (lossy.size() > 3 * bytes.size()) std::abort();
  return 0;
}
