#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "config.h"
#include "text.h"

namespace qv {
namespace {

struct CodeCase {
  std::string pattern;
  std::string code;
  bool matches;
};

void PrintTo(const CodeCase& c, std::ostream* out) {
  *out << '"' << c.pattern << "\" vs \"" << c.code << '"';
}

class CodePatternTest : public testing::TestWithParam<CodeCase> {};

TEST_P(CodePatternTest, Matches) {
  const CodeCase& c = GetParam();
  EXPECT_EQ(code_pattern_matches(c.pattern, c.code), c.matches)
      << '"' << c.pattern << "\" vs \"" << c.code << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CodePatternTest,
    testing::Values(CodeCase{"*", "QV001", true}, CodeCase{"*", "", true},
                    CodeCase{"QV*", "QV001", true}, CodeCase{"QV*", "QV", true},
                    CodeCase{"QV*", "Q", false}, CodeCase{"QV*", "qv001", false},
                    CodeCase{"QV001", "QV001", true}, CodeCase{"QV001", "QV0011", false},
                    CodeCase{"qv001", "QV001", false}, CodeCase{"QV001 ", "QV001", false},
                    CodeCase{"Q*1", "QV001", false}, CodeCase{"Q*1", "Q*1", true},
                    CodeCase{"QV00?", "QV001", false}, CodeCase{"", "", true},
                    CodeCase{"", "QV001", false}, CodeCase{"**", "*", true},
                    CodeCase{"**", "QV001", false}));

TEST(SelectionTest, EmptySelectSelectsEverything) {
  const Config config;
  EXPECT_TRUE(config.is_rule_selected("QV001"));
  EXPECT_TRUE(config.is_rule_selected(""));
}

TEST(SelectionTest, SelectListsPatterns) {
  Config config;
  config.select = {"QV001", "X*"};
  EXPECT_TRUE(config.is_rule_selected("QV001"));
  EXPECT_TRUE(config.is_rule_selected("X100"));
  EXPECT_FALSE(config.is_rule_selected("QV002"));
  config.select = {""};
  EXPECT_FALSE(config.is_rule_selected("QV001"));
  EXPECT_TRUE(config.is_rule_selected(""));
}

TEST(SelectionTest, IgnoreAppliesEverywhere) {
  Config config;
  config.ignore = {"QV00*"};
  EXPECT_TRUE(config.is_rule_ignored("QV002", "src/a.py"));
  EXPECT_TRUE(config.is_rule_ignored("QV002", ""));
  EXPECT_FALSE(config.is_rule_ignored("X100", "src/a.py"));
}

TEST(SelectionTest, PerFileIgnoresMatchTheWholePath) {
  Config config;
  config.per_file_ignores = {{"tests/*", {"QV002"}}, {"**/conftest.py", {"*"}}};
  EXPECT_TRUE(config.is_rule_ignored("QV002", "tests/test_a.py"));
  EXPECT_TRUE(config.is_rule_ignored("QV002", "tests/sub/test_b.py"));
  EXPECT_FALSE(config.is_rule_ignored("QV001", "tests/test_a.py"));
  EXPECT_FALSE(config.is_rule_ignored("QV002", "./tests/test_a.py"));
  EXPECT_FALSE(config.is_rule_ignored("QV002", "Tests/test_a.py"));
  EXPECT_FALSE(config.is_rule_ignored("QV002", "src/tests/test_a.py"));
  EXPECT_TRUE(config.is_rule_ignored("X1", "a/b/conftest.py"));
  EXPECT_FALSE(config.is_rule_ignored("QV002", ""));
}

TEST(SelectionTest, InvalidKeysAreSkipped) {
  Config config;
  config.per_file_ignores = {{"src/[a", {"QV001"}}, {"a**", {"QV001"}}, {"*.py", {"QV002"}}};
  EXPECT_FALSE(config.is_rule_ignored("QV001", "src/[a"));
  EXPECT_FALSE(config.is_rule_ignored("QV001", "a**"));
  EXPECT_TRUE(config.is_rule_ignored("QV002", "src/[a.py"));
}

TEST(SelectionTest, KeyMatchingTheEmptyPathIgnoresApartFromFiles) {
  Config config;
  config.per_file_ignores = {{"*", {"QV001"}}};
  EXPECT_TRUE(config.is_rule_ignored("QV001", ""));
  EXPECT_FALSE(config.is_rule_ignored("QV002", ""));
}

TEST(SelectionTest, PathTextHasInvalidBytesReplaced) {
  Config config;
  config.per_file_ignores = {{"caf\xEF\xBF\xBD.py", {"QV001"}}};
  EXPECT_TRUE(config.is_rule_ignored("QV001", "caf\xE9.py"));
}

// The compiled form decides as Config::is_rule_ignored does on each path.
TEST(SelectionTest, CompiledPerFileIgnoresAgreeWithTheConfig) {
  Config config;
  config.per_file_ignores = {{"tests/*", {"QV002"}},      {"**/conftest.py", {"*"}},
                             {"src/a.py", {"QV001", "X*"}}, {"src/[a", {"QV001"}},
                             {"caf\xEF\xBF\xBD.py", {"QV001"}}, {"*", {"E1"}}};
  const PerFileIgnores compiled(config);
  for (const char* path : {"tests/test_a.py", "tests/sub/b.py", "a/b/conftest.py", "src/a.py",
                           "src/a.pyc", "./src/a.py", "src/[a", "caf\xE9.py", ""}) {
    for (const char* code : {"QV001", "QV002", "X100", "E1"}) {
      const auto lists = compiled.for_file(utf8_lossy(path));
      const bool ignored = std::any_of(lists.begin(), lists.end(), [code](const auto* codes) {
        return any_pattern_matches(*codes, code);
      });
      EXPECT_EQ(ignored, config.is_rule_ignored(code, path)) << path << " " << code;
    }
  }
}

TEST(SelectionTest, EffectiveExclude) {
  Config config;
  EXPECT_EQ(config.effective_exclude(),
            (std::vector<std::string>{".venv/**", "__pycache__/**", "*.egg-info/**", ".git/**"}));
  config.exclude = {"build/**"};
  EXPECT_EQ(config.effective_exclude(), std::vector<std::string>{"build/**"});
}

}  // namespace
}  // namespace qv
