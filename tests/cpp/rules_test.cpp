#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "rules/no_ifs_in_tests.h"
#include "rules/no_inline_imports.h"

namespace qv {
namespace {

using Position = std::pair<std::uint64_t, std::uint64_t>;

std::vector<Position> positions(const std::vector<Violation>& findings) {
  std::vector<Position> out;
  for (const Violation& finding : findings) out.emplace_back(finding.line, finding.col);
  return out;
}

std::vector<Position> inline_imports(std::string_view source) {
  return positions(NoInlineImports().check("a.py", source));
}

std::vector<Position> ifs_in_tests(std::string_view source) {
  return positions(NoIfsInTests().check("a.py", source));
}

TEST(NoInlineImportsTest, FillsEveryField) {
  const std::vector<Violation> findings =
      NoInlineImports().check("pkg/m\xFF.py", "def f():\n    import os\n");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0], (Violation{"pkg/m\uFFFD.py", 2, 5, "QV001",
                                    "Imports must be at module top level"}));
}

TEST(NoInlineImportsTest, ReportsOnlyImportsBelowTheModule) {
  EXPECT_EQ(inline_imports(""), std::vector<Position>{});
  EXPECT_EQ(inline_imports("from __future__ import annotations\nimport a; import b\nfrom c import d\n"),
            std::vector<Position>{});
  EXPECT_EQ(inline_imports("if x:\n    from a import b\n"), (std::vector<Position>{{2, 5}}));
  EXPECT_EQ(inline_imports("try:\n    import a\nexcept ImportError:\n    a = None\n"),
            (std::vector<Position>{{2, 5}}));
  EXPECT_EQ(inline_imports("class C:\n    import a\n"), (std::vector<Position>{{2, 5}}));
  EXPECT_EQ(inline_imports("def f():\n    from __future__ import annotations\n"),
            (std::vector<Position>{{2, 5}}));
}

TEST(NoInlineImportsTest, CountsColumnsInBytesInSourceOrder) {
  EXPECT_EQ(inline_imports("def f():\n    import a; import b\n"),
            (std::vector<Position>{{2, 5}, {2, 15}}));
  // "é" is two bytes: the import starts at byte 10 of its line.
  EXPECT_EQ(inline_imports("def f():\n    '\u00E9'; import a\n"), (std::vector<Position>{{2, 11}}));
  EXPECT_EQ(inline_imports("def f():\n    import a\n    if x:\n        import b\nclass C:\n    import c\n"),
            (std::vector<Position>{{2, 5}, {4, 9}, {6, 5}}));
}

TEST(NoIfsInTestsTest, FillsEveryField) {
  const std::vector<Violation> findings =
      NoIfsInTests().check("t.py", "def test_a():\n    if x:\n        pass\n");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0], (Violation{"t.py", 2, 5, "QV002",
                                    "if statements are not allowed in test functions"}));
}

struct IfsCase {
  std::string name;
  std::string source;
  std::vector<Position> expected;
};

class NoIfsInTestsCases : public testing::TestWithParam<IfsCase> {};

TEST_P(NoIfsInTestsCases, ReportsIfStatementsOfTestFunctions) {
  EXPECT_EQ(ifs_in_tests(GetParam().source), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoIfsInTestsCases,
    testing::Values(
        IfsCase{"NotATest", "def check():\n    if x:\n        pass\n", {}},
        IfsCase{"BareTest", "def test():\n    if x:\n        pass\n", {}},
        IfsCase{"NoUnderscore", "def testit():\n    if x:\n        pass\n", {}},
        IfsCase{"CapitalT", "def Test_it():\n    if x:\n        pass\n", {}},
        IfsCase{"JustThePrefix", "def test_():\n    if x:\n        pass\n", {{2, 5}}},
        IfsCase{"Method", "class Widget:\n    def test_a(self):\n        if x:\n            pass\n",
                {{3, 9}}},
        IfsCase{"Async", "async def test_a():\n    if x:\n        pass\n", {{2, 5}}},
        IfsCase{"Decorated", "@mark\ndef test_a():\n    if x:\n        pass\n", {{3, 5}}},
        IfsCase{"ElifElseOnce",
                "def test_a():\n    if a:\n        pass\n    elif b:\n        pass\n"
                "    elif c:\n        pass\n    else:\n        pass\n",
                {{2, 5}}},
        IfsCase{"IfInElse",
                "def test_a():\n    if a:\n        pass\n    else:\n        if b:\n            pass\n",
                {{2, 5}, {5, 9}}},
        IfsCase{"Expressions",
                "def test_a():\n    y = 1 if a else 2\n    z = [i for i in y if i]\n    assert z\n"
                "    match y:\n        case 1 if z:\n            pass\n",
                {}},
        IfsCase{"NestedHelper", "def test_a():\n    def helper():\n        if x:\n            pass\n",
                {{3, 9}}},
        IfsCase{"NestedTestOnce",
                "def test_a():\n    def test_b():\n        if x:\n            pass\n", {{3, 9}}},
        IfsCase{"TestInsideHelper", "def helper():\n    def test_b():\n        if x:\n            pass\n",
                {{3, 9}}},
        IfsCase{"ModuleLevel", "if x:\n    pass\n", {}}),
    [](const testing::TestParamInfo<IfsCase>& info) { return info.param.name; });

TEST(RulesTest, DeepTreesDoNotExhaustTheStack) {
  // Far deeper than a recursive walk could go on a default stack.
  const int depth = 100000;
  std::string brackets = "def test_a():\n    import a\n    if x:\n        y = " +
                         std::string(depth, '[') + std::string(depth, ']') + "\n";
  EXPECT_EQ(inline_imports(brackets), (std::vector<Position>{{2, 5}}));
  EXPECT_EQ(ifs_in_tests(brackets), (std::vector<Position>{{3, 5}}));

  // The grammar's indentation scanner keeps a bounded stack, so blocks are
  // nested only as deep as it tracks them.
  const int levels = 200;
  std::string blocks = "def test_a():\n";
  for (int level = 1; level <= levels; ++level) blocks += std::string(level, ' ') + "if x:\n";
  blocks += std::string(levels + 1, ' ') + "import a\n";
  EXPECT_EQ(ifs_in_tests(blocks).size(), std::size_t{levels});
  EXPECT_EQ(inline_imports(blocks), (std::vector<Position>{{levels + 2, levels + 2}}));
}

}  // namespace
}  // namespace qv
