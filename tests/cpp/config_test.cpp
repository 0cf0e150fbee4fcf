#include "config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch_dir.h"

namespace qv {
namespace {

using testing_support::ScratchDir;
using Strings = std::vector<std::string>;

bool is_default(const Config& config) {
  return config.select.empty() && config.ignore.empty() && config.exclude.empty() &&
         config.per_file_ignores.empty();
}

Config load_text(const std::string& toml) {
  ScratchDir dir;
  dir.write("pyproject.toml", toml);
  return load_config(dir.root().native());
}

TEST(LoadConfigTest, ReadsEveryKey) {
  const Config config = load_text(R"(
[project]
name = "demo"

[tool.qv-lint]
select = ["QV*", ""]
ignore = ['QV002']
exclude = ["""build/**"""]
unknown = 3
per_file_ignores = { "x" = 1 }

[tool.qv-lint.per-file-ignores]
"tests/*" = ["QV002", "X1"]
"*.py" = []

[tool.other]
anything = { nested = [1, "mixed"] }
)");
  EXPECT_EQ(config.select, (Strings{"QV*", ""}));
  EXPECT_EQ(config.ignore, Strings{"QV002"});
  EXPECT_EQ(config.exclude, Strings{"build/**"});
  ASSERT_EQ(config.per_file_ignores.size(), 2u);
  EXPECT_EQ(config.per_file_ignores.at("tests/*"), (Strings{"QV002", "X1"}));
  EXPECT_TRUE(config.per_file_ignores.at("*.py").empty());
}

TEST(LoadConfigTest, EquivalentSpellingsGiveTheSameResult) {
  for (const char* toml : {
           "tool.qv-lint.select = [\"QV001\"]\ntool.qv-lint.per-file-ignores.\"a\" = [\"X\"]\n",
           "tool = { qv-lint = { select = [\"QV001\"], per-file-ignores = { a = [\"X\"] } } }\n",
           "[tool]\nqv-lint.select = [\"QV001\"]\n[tool.qv-lint.per-file-ignores]\na = ['X']\n",
           "\xEF\xBB\xBF[tool.\"qv-lint\"]\nselect = [\"QV001\"]\n"
           "per-file-ignores = {a = [\"X\"]}\n",
       }) {
    const Config config = load_text(toml);
    EXPECT_EQ(config.select, Strings{"QV001"}) << toml;
    EXPECT_EQ(config.per_file_ignores.count("a"), 1u) << toml;
  }
}

TEST(LoadConfigTest, FirstSectionWinsWithoutMerging) {
  EXPECT_TRUE(is_default(load_text("[tool.qv-lint]\n[tool.qv-linter]\nselect = [\"QV001\"]\n")));
  const Config linter = load_text("[tool.qv-linter]\nselect = [\"QV001\"]\n");
  EXPECT_EQ(linter.select, Strings{"QV001"});
  const Config both = load_text(
      "[tool.qv-lint]\nignore = [\"A\"]\n[tool.qv-linter]\nselect = [\"B\"]\nignore = [\"C\"]\n");
  EXPECT_TRUE(both.select.empty());
  EXPECT_EQ(both.ignore, Strings{"A"});
}

class LoadConfigFailureTest : public testing::TestWithParam<std::string> {};

TEST_P(LoadConfigFailureTest, GivesTheDefault) { EXPECT_TRUE(is_default(load_text(GetParam()))); }

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadConfigFailureTest,
    testing::Values(
        // Type errors, also in the section that would not be used.
        "[tool.qv-lint]\nselect = \"QV001\"\nignore = [\"QV002\"]\n",
        "[tool.qv-lint]\nselect = [\"QV001\"]\n[tool.qv-linter]\nignore = [1]\n",
        "[tool.qv-lint]\nselect = [\"QV001\", true]\n",
        "[tool.qv-lint]\nexclude = [[\"a\"]]\n",
        "[tool.qv-lint]\nselect = [\"QV001\"]\nper-file-ignores = [\"a\"]\n",
        "[tool.qv-lint]\nselect = [\"QV001\"]\n[tool.qv-lint.per-file-ignores]\na = \"X\"\n",
        "[tool.qv-lint]\nselect = [\"QV001\"]\n[tool.qv-lint.per-file-ignores]\na = [2024-01-01]\n",
        // tool or a section that is not a table.
        "tool = 1\n", "tool = [\"qv-lint\"]\n",
        "[tool]\nqv-lint = [\"select\"]\nqv-linter = { select = [\"QV001\"] }\n",
        "[tool]\nqv-linter = 1979-05-27\n",
        // Syntax errors anywhere.
        "[tool.qv-lint]\nselect = [\"QV001\"]\n[tool.black]\nline-length = = 3\n",
        "[tool.qv-lint]\nselect = [\"QV001\"]\nselect = [\"QV002\"]\n",
        // Nothing for the linter.
        "", "[project]\nname = \"x\"\n", "[tool.other]\nselect = [\"QV001\"]\n",
        "[tool.QV-LINT]\nselect = [\"QV001\"]\n",
        // Not UTF-8.
        "[tool.qv-lint]\nselect = [\"QV\xFF\"]\n"));

TEST(LoadConfigTest, ChoosesTheFile) {
  ScratchDir dir;
  const std::string section = "[tool.qv-lint]\nselect = [\"QV001\"]\n";
  dir.write("project/pyproject.toml", section);
  dir.write("project/other.toml", section);
  dir.mkdir("project/empty");
  const std::string project = (dir / "project").native();
  EXPECT_EQ(load_config(project).select, Strings{"QV001"});
  EXPECT_EQ(load_config(project + "/").select, Strings{"QV001"});
  EXPECT_EQ(load_config(project + "/pyproject.toml").select, Strings{"QV001"});
  EXPECT_TRUE(is_default(load_config(project + "/other.toml")));
  EXPECT_TRUE(is_default(load_config(project + "/empty")));
  EXPECT_TRUE(is_default(load_config(project + "/empty/pyproject.toml")));
  EXPECT_TRUE(is_default(load_config(project + "/absent")));
}

TEST(LoadConfigTest, DirectoryNamedPyprojectTomlIsLookedInto) {
  ScratchDir dir;
  dir.write("pyproject.toml/pyproject.toml", "[tool.qv-lint]\nselect = [\"QV002\"]\n");
  EXPECT_EQ(load_config((dir / "pyproject.toml").native()).select, Strings{"QV002"});
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

ConfigReport report_for(const std::string& toml) {
  testing_support::ScratchDir dir;
  dir.write("pyproject.toml", toml);
  return load_config_report(dir.root().native());
}

TEST(ConfigReportTest, SaysWhyTheDefaultsApply) {
  const struct {
    const char* toml;
    const char* reason_start;
  } cases[] = {
      {"[tool.qv-lint]\nselect = 'QV001'\n",
       "has a `select` in [tool.qv-lint] that is not a list of strings"},
      {"[tool.qv-linter.per-file-ignores]\na = 'X'\n",
       "has a `per-file-ignores` in [tool.qv-linter] that is not a table of lists of strings"},
      {"[tool]\nqv-lint = 3\n", "has a [tool.qv-lint] that is not a table"},
      {"tool = 3\n", "has a [tool] that is not a table"},
      {"[tool.other]\nx = 99999999999999999999\n[tool.qv-lint]\n", "is not valid TOML: "},
      {"\xff = 1\n", "cannot be read: "},
  };
  for (const auto& [toml, reason_start] : cases) {
    const ConfigReport report = report_for(toml);
    EXPECT_TRUE(report.fallback_reason.starts_with(reason_start))
        << toml << " gave: " << report.fallback_reason;
    EXPECT_TRUE(report.config.select.empty());
  }
}

TEST(ConfigReportTest, NamesWhatTheSectionInUseSkips) {
  const ConfigReport report = report_for(R"(
[tool.qv-lint]
select = ["QV001"]
exclude = ["ok/**", "gen/**.py", "[ab"]
per_file_ignores = {}
Select = []

[tool.qv-lint.per-file-ignores]
"b[" = ["X"]
"a[" = ["X"]
"fine/*" = ["X"]

[tool.qv-linter]
unused = 1
)");
  EXPECT_EQ(report.fallback_reason, "");
  EXPECT_EQ(report.config.select, Strings{"QV001"});
  EXPECT_EQ(report.unknown_keys, (Strings{"[tool.qv-lint] Select",
                                          "[tool.qv-lint] per_file_ignores"}));
  EXPECT_EQ(report.invalid_patterns, (Strings{"gen/**.py", "[ab", "a[", "b["}));
}

TEST(ConfigReportTest, AnAbsentFileOrSectionIsNoFault) {
  testing_support::ScratchDir dir;
  EXPECT_EQ(load_config_report(dir.root().native()).fallback_reason, "");
  EXPECT_EQ(report_for("[project]\nname = 'x'\n").fallback_reason, "");
}

}  // namespace
}  // namespace qv
