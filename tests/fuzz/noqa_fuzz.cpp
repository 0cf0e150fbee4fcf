// noqa comments: the input is one line; as a file it is also run through the
// suppression test for each of its first lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "noqa.h"
#include "text.h"

namespace {

bool lies_within(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  // The matcher is handed any bytes; the run only ever gives it UTF-8 lines.
  if (const auto codes = qv::find_noqa_codes(line)) {
    if (!lies_within(*codes, line) || codes->size() < 2) std::abort();
    if (codes->front() < 'A' || codes->front() > 'Z') std::abort();
    if (line.find("noqa:") == std::string_view::npos) std::abort();
  }

  if (!qv::is_valid_utf8(line)) return -1;
  const qv::FileSources sources{{"f.py", std::string(line)}};
  const qv::NoqaCodes codes{"AB1", "X100", "QV001"};
  for (std::uint64_t number = 0; number < 4; ++number) {
    for (const char* code : {"AB1", "X100", "ZZ9"}) {
      const qv::Violation finding{"f.py", number, 1, code, "m"};
      (void)qv::is_suppressed(finding, sources, codes);
    }
  }
  return 0;
}
