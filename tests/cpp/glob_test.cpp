#include "glob.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace qv {
namespace {

struct MatchCase {
  std::string pattern;
  std::string text;
  bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* out) {
  *out << '"' << c.pattern << "\" vs \"" << c.text << '"';
}

class GlobMatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(GlobMatchTest, MatchesWholeText) {
  const MatchCase& c = GetParam();
  const std::optional<GlobPattern> pattern = GlobPattern::compile(c.pattern);
  ASSERT_TRUE(pattern.has_value());
  EXPECT_EQ(pattern->matches(c.text), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Literals, GlobMatchTest,
    testing::Values(MatchCase{"", "", true}, MatchCase{"", "a", false},
                    MatchCase{"abc", "abc", true}, MatchCase{"abc", "abcd", false},
                    MatchCase{"abc", "xabc", false}, MatchCase{"abc", "ABC", false},
                    // No escapes: a backslash is an ordinary character.
                    MatchCase{"a\\*", "a\\bc", true}, MatchCase{"a\\*", "a*", false}));

INSTANTIATE_TEST_SUITE_P(
    Wildcards, GlobMatchTest,
    testing::Values(MatchCase{"?", "a", true}, MatchCase{"?", "/", true},
                    MatchCase{"?", "", false}, MatchCase{"?", "ab", false},
                    // "?" reads one character, not one byte.
                    MatchCase{"?", "\xC3\xA9", true}, MatchCase{"??", "\xC3\xA9", false},
                    MatchCase{"*", "", true}, MatchCase{"*", "a/b/c", true},
                    MatchCase{"*.py", "a.py", true}, MatchCase{"*.py", "src/pkg/a.py", true},
                    MatchCase{"*.py", ".hidden.py", true}, MatchCase{"*.py", "a.pyi", false},
                    MatchCase{"*.py", "a.PY", false}, MatchCase{"a*b*c", "abc", true},
                    MatchCase{"a*b*c", "a/x/b/y/c", true}, MatchCase{"a*b*c", "acb", false},
                    MatchCase{"*/migrations/*", "app/migrations/m1.py", true},
                    MatchCase{"*/migrations/*", "a/b/migrations/m2.py", true},
                    MatchCase{"*/migrations/*", "migrations/m.py", false}));

INSTANTIATE_TEST_SUITE_P(
    Globstars, GlobMatchTest,
    testing::Values(MatchCase{"**", "", true}, MatchCase{"**", "a/b", true},
                    MatchCase{"**/test_*.py", "test_a.py", true},
                    MatchCase{"**/test_*.py", "a/b/test_a.py", true},
                    MatchCase{"**/test_*.py", "a/b/xtest_a.py", false},
                    MatchCase{"**/test_*.py", "/test_a.py", true},
                    MatchCase{"a/**/b", "a/b", true}, MatchCase{"a/**/b", "a/x/y/b", true},
                    MatchCase{"a/**/b", "a/xb", false}, MatchCase{"a/**/b", "ab", false},
                    MatchCase{".venv/**", ".venv/lib/x.py", true},
                    MatchCase{".venv/**", ".venv/", true}, MatchCase{".venv/**", ".venv", false},
                    MatchCase{".venv/**", "sub/.venv/lib/x.py", false},
                    MatchCase{"*.egg-info/**", "pkg.egg-info/x.py", true},
                    MatchCase{"**/**/x", "x", true}, MatchCase{"**/**/x", "a/b/x", true}));

// The keys of the per-file ignores example: "tests/*" anchors at the start.
INSTANTIATE_TEST_SUITE_P(
    AnchoredPrefix, GlobMatchTest,
    testing::Values(MatchCase{"tests/*", "tests/test_a.py", true},
                    MatchCase{"tests/*", "tests/sub/test_b.py", true},
                    MatchCase{"tests/*", "./tests/test_a.py", false},
                    MatchCase{"tests/*", "Tests/test_a.py", false},
                    MatchCase{"tests/*", "src/tests/test_a.py", false}));

INSTANTIATE_TEST_SUITE_P(
    Sets, GlobMatchTest,
    testing::Values(MatchCase{"[abc]", "b", true}, MatchCase{"[abc]", "d", false},
                    MatchCase{"[a-c]x", "bx", true}, MatchCase{"[a-c]x", "dx", false},
                    MatchCase{"[!a-c]", "d", true}, MatchCase{"[!a-c]", "b", false},
                    MatchCase{"[!a]", "/", true}, MatchCase{"[/]", "/", true},
                    MatchCase{"[]]", "]", true}, MatchCase{"[]a]", "a", true},
                    MatchCase{"[!]]", "]", false}, MatchCase{"[!]]", "x", true},
                    MatchCase{"[-a]", "-", true}, MatchCase{"[a-]", "-", true},
                    MatchCase{"[a-]", "b", false}, MatchCase{"[*?]", "?", true},
                    MatchCase{"[*?]", "x", false}, MatchCase{"[\xC3\xA9]", "\xC3\xA9", true}));

// The literal characters before the first and after the last wildcard are
// checked by their bytes first; that must agree with matching characters,
// also where a byte that is not UTF-8 meets a valid sequence.
INSTANTIATE_TEST_SUITE_P(
    LiteralEnds, GlobMatchTest,
    testing::Values(MatchCase{"ab*yz", "abyz", true}, MatchCase{"ab*yz", "aby", false},
                    MatchCase{"ab*yz", "abz", false}, MatchCase{"a?c", "ac", false},
                    MatchCase{"caf\xC3\xA9*", "caf\xC3\xA9/x", true},
                    MatchCase{"caf\xC3*", "caf\xC3\xA9", false},
                    MatchCase{"caf\xC3*", "caf\xC3x", true},
                    MatchCase{"*\xA9", "caf\xC3\xA9", false},
                    MatchCase{"*\xA9", "x\xA9", true}, MatchCase{"*\xC3\xA9", "caf\xC3\xA9", true},
                    MatchCase{"**/m1.py", "pkg/m1.py", true},
                    MatchCase{"**/m1.py", "pkg/m11.py", false}));

class GlobInvalidTest : public testing::TestWithParam<std::string> {};

TEST_P(GlobInvalidTest, IsRefused) { EXPECT_FALSE(GlobPattern::compile(GetParam()).has_value()); }

INSTANTIATE_TEST_SUITE_P(Cases, GlobInvalidTest,
                         testing::Values("a**", "**a", "a/**b/c", "x/b**/c", "***", "a/***/b",
                                         "[", "[abc", "a[b", "[]", "[!]", "[!"));

TEST(GlobTest, AcceptsWellFormedEdgeCases) {
  for (const char* pattern : {"**", "**/", "/**", "a/**", "**/a", "a/**/b", "*", "a*b", "[[]", "]"})
    EXPECT_TRUE(GlobPattern::compile(pattern).has_value()) << pattern;
}

// A backtracking matcher takes exponential time on these; the automaton
// takes time proportional to text length times pattern length.
TEST(GlobTest, HostilePatternsMatchQuickly) {
  const std::string text(20000, 'a');
  const auto start = std::chrono::steady_clock::now();
  for (const char* hostile : {"*a*a*a*a*a*a*a*a*a*a*b", "**/**/**/**/**/**/b", "?*?*?*?*?*?*?*b"}) {
    const std::optional<GlobPattern> pattern = GlobPattern::compile(hostile);
    ASSERT_TRUE(pattern.has_value()) << hostile;
    EXPECT_FALSE(pattern->matches(text)) << hostile;
  }
  EXPECT_TRUE(GlobPattern::compile("*a*a*a*a*a*a*a*a*a*a*")->matches(text));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(GlobTest, StrayBytesMatchOnlyThemselves) {
  const std::optional<GlobPattern> pattern = GlobPattern::compile("a?b");
  ASSERT_TRUE(pattern.has_value());
  EXPECT_TRUE(pattern->matches("a\xFF" "b"));
  EXPECT_FALSE(GlobPattern::compile("a\xC3\xA9")->matches("a\xFF"));
}

}  // namespace
}  // namespace qv
