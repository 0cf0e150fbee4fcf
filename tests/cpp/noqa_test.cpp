/*
 * Checks how suppression comments are read, from a single line up to a whole finding. The first
 * tests hand one line to find_noqa_codes and compare the returned code list with the expected one.
 * Later tests give is_suppressed a finding, the file texts by path and the set of permitted codes,
 * so that line counting, path lookup and code comparison are exercised together. NoqaComments is
 * then asked by line number for the list it kept from a whole text.
 */
#include "noqa.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv {
namespace {

// The unnamed namespace keeps this type apart from the MatchCase with other fields in
// pattern_test.cpp.
struct MatchCase {
  std::string line;
  std::optional<std::string> codes;  // capture group 1, or none
};

class FindNoqaCodesTest : public testing::TestWithParam<MatchCase> {};

TEST_P(FindNoqaCodesTest, MatchesLikeThePattern) {
  const MatchCase& c = GetParam();
  std::optional<std::string_view> found = find_noqa_codes(c.line);
  // Presence has to agree before the values are compared: with a match where none is expected, the
  // dereference of c.codes below would be undefined, so this assertion ends the test first.
  ASSERT_EQ(found.has_value(), c.codes.has_value()) << c.line;
  if (found) {
    EXPECT_EQ(*found, *c.codes) << c.line;
  }
}

// A list stops before the first item that is no code, and the separator in front of that item is
// dropped too: "AB,CD,E,FG" gives "AB,CD" because a lone letter is not enough. A bad first item
// means no match at all, as in "X, ABC1". Spacing inside the list is returned as written.
INSTANTIATE_TEST_SUITE_P(
    CommentForms, FindNoqaCodesTest,
    testing::Values(
        MatchCase{"x = 1  # noqa: ABC1", "ABC1"},
        MatchCase{"#noqa:ABC1,DEF2", "ABC1,DEF2"},
        MatchCase{"# noqa: ABC1 , DEF2", "ABC1 , DEF2"},
        MatchCase{"#\tnoqa:\tABC1\t,\tDEF2", "ABC1\t,\tDEF2"},
        MatchCase{"#\u00A0noqa:\u00A0ABC1\u00A0,\u00A0DEF2", "ABC1\u00A0,\u00A0DEF2"},
        MatchCase{"# noqa", std::nullopt},
        MatchCase{"# noqa:", std::nullopt},
        MatchCase{"# noqa: *", std::nullopt},
        MatchCase{"# NOQA: ABC1", std::nullopt},
        MatchCase{"# noqa : ABC1", std::nullopt},
        MatchCase{"# noqa: abc1", std::nullopt},
        MatchCase{"# noqa: A", std::nullopt},
        MatchCase{"# noqa: ABC1 DEF2", "ABC1"},
        MatchCase{"# noqa: ABC12", "ABC12"},
        MatchCase{"# noqa: ABC1x", "ABC1"},
        MatchCase{"# noqa: X, ABC1", std::nullopt},
        MatchCase{"#noqa: AB, x", "AB"},
        MatchCase{"# noqa: AB,", "AB"},
        MatchCase{"# noqa: AB , C", "AB"},
        MatchCase{"# noqa: AB,CD,E,FG", "AB,CD"},
        MatchCase{"# noqa: 1AB", std::nullopt},
        // Only the first match counts; a "#" that does not match gives way
        // to a later one.
        MatchCase{"y = 1  # noqa: DEF2  # noqa: ABC1", "DEF2"},
        MatchCase{"# noqa: X, ABC1  # noqa: DEF2", "DEF2"},
        MatchCase{"## noqa: AB", "AB"},
        MatchCase{"s = '# noqa: ABC1'", "ABC1"},
        MatchCase{"# note # noqa:AB", "AB"}));

INSTANTIATE_TEST_SUITE_P(
    UnicodeWhitespace, FindNoqaCodesTest,
    testing::Values(
        MatchCase{"#\u0085noqa:\u0085AB", "AB"},
        MatchCase{"#\u1680noqa:\u1680AB", "AB"},
        MatchCase{"#\u2000\u2005\u200Anoqa:\u2028\u2029AB\u202F,\u205F\u3000CD", "AB\u202F,\u205F\u3000CD"},
        MatchCase{"#\x0B\x0C\rnoqa:\nAB", "AB"},
        // Neighbours of the set are not whitespace.
        MatchCase{"#\u200Bnoqa: AB", std::nullopt},
        MatchCase{"#\u2030noqa: AB", std::nullopt},
        MatchCase{"#\u00A1noqa: AB", std::nullopt},
        MatchCase{"#\u180Enoqa: AB", std::nullopt},
        MatchCase{"#\x1Cnoqa: AB", std::nullopt},
        MatchCase{"# noqa: AB\u200B,CD", "AB"}));

TEST(FindNoqaCodesTest, LongLinesWithManyHashesStayFast) {
  // Each "#" starts an attempt that fails late; the search must not
  // rescan what the attempts covered.
  std::string line;
  // Each copy has 14 characters, so the line grows to 2.8 million. No time limit is asserted; a
  // quadratic search would show as a test that hardly ends.
  for (int i = 0; i < 200000; ++i) line += "#  noqa:  AB ,";
  line += "# noqa: CD";
  std::optional<std::string_view> found = find_noqa_codes(line);
  ASSERT_TRUE(found);
  // The first copy already decides the result: after AB, the space and comma lead to "#" and not
  // to a code, so the list ends at AB.
  EXPECT_EQ(*found, "AB");

  std::string failing(1000000, '#');
  EXPECT_FALSE(find_noqa_codes(failing));
  std::string spaced;
  // Here an attempt gets through the spaces and the word, then fails on the blank where the colon
  // must stand.
  for (int i = 0; i < 200000; ++i) spaced += "#      noqa ";
  EXPECT_FALSE(find_noqa_codes(spaced));
}

struct SuppressionCase {
  // Becomes part of the gtest test name, so it must be unique in the table and hold only letters,
  // digits or underscores.
  std::string name;
  std::string text;
  // Counted from 1; the table also asks for 0 and UINT64_MAX, which must simply find no line.
  std::uint64_t line;
  std::string code;
  bool suppressed;
};

class IsSuppressedTest : public testing::TestWithParam<SuppressionCase> {};

TEST_P(IsSuppressedTest, FindsTheLineAndTheCode) {
  const SuppressionCase& c = GetParam();
  const FileSources sources{{"a.py", c.text}};
  // A code has to be in this set as well as in the comment: QV001 is written on its line in one
  // case below, yet is not suppressed.
  const NoqaCodes codes{"ABC1", "DEF2"};
  const Violation finding{"a.py", c.line, 1, c.code, "message"};
  EXPECT_EQ(is_suppressed(finding, sources, codes), c.suppressed);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, IsSuppressedTest,
    testing::Values(
        SuppressionCase{"OwnLine", "a\nx = 1  # noqa: ABC1\nb\n", 2, "ABC1", true},
        SuppressionCase{"OtherLine", "a\nx = 1  # noqa: ABC1\nb\n", 3, "ABC1", false},
        SuppressionCase{"LineBefore", "# noqa: ABC1\nx = 1\n", 2, "ABC1", false},
        SuppressionCase{"SecondCode", "x  # noqa: ABC1, DEF2\n", 1, "DEF2", true},
        SuppressionCase{"PrefixIsNotEnough", "x  # noqa: ABC12\n", 1, "ABC1", false},
        SuppressionCase{"CrLf", "a\r\nb\r\nx  # noqa: ABC1\r\n", 3, "ABC1", true},
        SuppressionCase{"CrLfAfterCodeIsStripped", "x  # noqa: DEF2,ABC1\r\n", 1, "ABC1", true},
        // A lone "\r" does not end a line: line 2 is the third "row".
        SuppressionCase{"LoneCr", "a\rb\nx  # noqa: ABC1\n", 2, "ABC1", true},
        SuppressionCase{"LoneCrJoinsLines", "a\rx  # noqa: ABC1\n", 1, "ABC1", true},
        SuppressionCase{"LoneCrNoSecondLine", "a\rx  # noqa: ABC1\n", 2, "ABC1", false},
        SuppressionCase{"NoFinalNewline", "a\nx  # noqa: ABC1", 2, "ABC1", true},
        SuppressionCase{"LineZero", "x  # noqa: ABC1\n", 0, "ABC1", false},
        SuppressionCase{"PastTheEnd", "x  # noqa: ABC1\n", 2, "ABC1", false},
        SuppressionCase{"FarPastTheEnd", "x  # noqa: ABC1\n", UINT64_MAX, "ABC1", false},
        SuppressionCase{"EmptyText", "", 1, "ABC1", false},
        SuppressionCase{"EmptyLastLine", "x  # noqa: ABC1\n\n", 2, "ABC1", false},
        SuppressionCase{"CodeNotAllowed", "x  # noqa: QV001\n", 1, "QV001", false},
        SuppressionCase{"CodeOfOtherCase", "x  # noqa: ABC1\n", 1, "abc1", false}),
    [](const testing::TestParamInfo<SuppressionCase>& info) { return info.param.name; });

// Only the lines holding a match are kept, under the numbers of the lines
// as is_suppressed counts them.
TEST(NoqaCommentsTest, KeepsTheCodeListOfEachLineWithAMatch) {
  // Only "\n" separates lines here, which makes five of them. The third holds a lone "\r", and its
  // first noqa has no "#", so the list kept for it is the later "AB3 ,CD4".
  const NoqaComments comments(
      "a  # noqa: AB1\r\n\nnoqa: AB2\rc  # noqa: AB3 ,CD4 x\n# noqa: ab\nd # noqa:EF5");
  const std::vector<std::optional<std::string_view>> expected = {
      std::nullopt, "AB1", std::nullopt, "AB3 ,CD4", std::nullopt, "EF5", std::nullopt};
  for (std::uint64_t number = 0; number < expected.size(); ++number)
    EXPECT_EQ(comments.codes_on(number), expected[number]) << number;
}

TEST(IsSuppressedTest, NeedsTheFindingsOwnPathText) {
  const FileSources sources{{"a.py", "x  # noqa: ABC1\n"}};
  const NoqaCodes codes{"ABC1"};
  EXPECT_TRUE(is_suppressed(Violation{"a.py", 1, 1, "ABC1", ""}, sources, codes));
  // Paths are compared as text, so another spelling of the path finds no source and the finding
  // stands.
  EXPECT_FALSE(is_suppressed(Violation{"/abs/a.py", 1, 1, "ABC1", ""}, sources, codes));
  EXPECT_FALSE(is_suppressed(Violation{"a.py", 1, 1, "ABC1", ""}, sources, NoqaCodes{}));
}

}  // namespace
}  // namespace qv
