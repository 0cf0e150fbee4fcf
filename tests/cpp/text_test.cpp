#include "text.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

struct Utf8Case {
  std::string bytes;
  bool valid;
  std::string lossy;
};

// Prints the bytes only, not the struct's padding.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << testing::PrintToString(c.bytes); }

class Utf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, ValidatesAndReplacesMaximalSubparts) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
}

const std::string kReplacement = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Test,
    testing::Values(
        Utf8Case{"", true, ""},
        Utf8Case{"plain ascii text, long enough for the word loop", true,
                 "plain ascii text, long enough for the word loop"},
        Utf8Case{"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        Utf8Case{"a\xFF" "b", false, "a" + kReplacement + "b"},
        Utf8Case{"\xC0\xAF", false, kReplacement + kReplacement},            // overlong
        Utf8Case{"\xED\xA0\x80", false, kReplacement + kReplacement + kReplacement},  // surrogate
        Utf8Case{"\xF4\x90\x80\x80", false, kReplacement + kReplacement + kReplacement + kReplacement},
        Utf8Case{"\xE2\x82", false, kReplacement},                          // truncated at the end
        Utf8Case{"\xE2\x82x", false, kReplacement + "x"},
        Utf8Case{"12345678\xF0\x9F\x98", false, "12345678" + kReplacement}));

}  // namespace
}  // namespace qv
