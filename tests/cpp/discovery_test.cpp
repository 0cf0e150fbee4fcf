#include "discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "glob.h"
#include "scratch_dir.h"

namespace qv {
namespace {

using testing_support::ScratchDir;
using Paths = std::vector<std::string>;

// The found paths relative to `base`, for comparing with short literals.
Paths collect_below(const ScratchDir& dir, std::string_view input, const Config& config = {}) {
  Paths paths;
  const std::string base = dir.root().native() + "/";
  for (const std::filesystem::path& path : collect_python_files(dir / input, config)) {
    std::string text = path.native();
    if (text.starts_with(base)) text.erase(0, base.size());
    paths.push_back(text);
  }
  return paths;
}

TEST(CollectTest, FileNamedDirectlyStandsForItselfByExtension) {
  ScratchDir dir;
  for (const char* file : {"a.py", "a.b.py", "..py", ".py", "a.pyi", "a.PY", "a.py.txt", "notes"})
    dir.write(file);
  Config excluding_all;
  excluding_all.exclude = {"*"};
  EXPECT_EQ(collect_below(dir, "a.py", excluding_all), Paths{"a.py"});
  EXPECT_EQ(collect_below(dir, "a.b.py"), Paths{"a.b.py"});
  EXPECT_EQ(collect_below(dir, "..py"), Paths{"..py"});
  for (const char* other : {".py", "a.pyi", "a.PY", "a.py.txt", "notes", "missing.py"})
    EXPECT_TRUE(collect_below(dir, other).empty()) << other;
}

TEST(CollectTest, DefaultExclusionsAreAnchoredAtTheInputDirectory) {
  ScratchDir dir;
  for (const char* file : {"src/.venv/lib/x.py", "src/sub/.venv/lib/x.py", "src/.git/h.py",
                           "src/__pycache__/c.py", "src/pkg.egg-info/e.py", "src/app.py"})
    dir.write(file);
  EXPECT_EQ(collect_below(dir, "src"), (Paths{"src/app.py", "src/sub/.venv/lib/x.py"}));
}

TEST(CollectTest, ConfiguredExclusionsReplaceTheDefaults) {
  ScratchDir dir;
  for (const char* file : {"src/.venv/x.py", "src/app/migrations/m1.py",
                           "src/a/b/migrations/m2.py", "src/keep.py"})
    dir.write(file);
  Config config;
  config.exclude = {"*/migrations/*", "[broken", "a**"};
  EXPECT_EQ(collect_below(dir, "src", config), (Paths{"src/.venv/x.py", "src/keep.py"}));
}

TEST(CollectTest, DirectorySpellingDoesNotDefeatExclusions) {
  ScratchDir dir;
  dir.write("src/.venv/x.py");
  dir.write("src/pkg/m.py");
  for (const char* spelling : {"src/", "src//", "./src", "src/."})
    EXPECT_EQ(collect_below(dir, spelling).size(), 1u) << spelling;
  EXPECT_EQ(collect_below(dir, "src//"), Paths{"src/pkg/m.py"});
}

// The walk does not enter a directory below which every path is excluded;
// that must never change what is found.
TEST(CollectTest, PrunedTreesGiveTheSameFiles) {
  ScratchDir dir;
  for (const char* file : {"data/x.py", "data/sub/y.py", "data.py/z.py", "src/data/w.py",
                           "datum/v.py", "keep.py"})
    dir.write(file);
  for (const std::vector<std::string>& exclude : std::vector<std::vector<std::string>>{
           {"data/**"}, {"data/*"}, {"*/data/**"}, {"d[a]ta/**"}, {"**/data/**"},
           {"dat?/**"}, {"data*/**"}, {"data.py/**"}, {"data/**/x.py"}}) {
    Config config;
    config.exclude = exclude;
    std::vector<GlobPattern> patterns;
    for (const std::string& entry : exclude) patterns.push_back(*GlobPattern::compile(entry));
    Paths expected;
    for (const FoundEntry& entry : walk_python_entries(dir.root())) {
      const bool excluded = std::any_of(patterns.begin(), patterns.end(), [&](const auto& p) {
        return p.matches(entry.relative);
      });
      if (!excluded) expected.push_back(entry.relative);
    }
    Paths found;
    for (const std::filesystem::path& path : collect_python_files(dir.root(), config))
      found.push_back(path.lexically_relative(dir.root()).native());
    EXPECT_EQ(found, expected) << exclude[0];
  }
}

// A path named outright is left out exactly when a walk would leave it out.
TEST(CollectTest, ExcludedPathsAgreeWithTheWalk) {
  Config config;
  config.exclude = {"*/migrations/*", "gen/**", "[broken"};
  EXPECT_EQ(excluded_paths({"app/migrations/m1.py", "gen/a/b.py", "src/gen/c.py", "keep.py",
                            "[broken"},
                           config),
            (std::vector<bool>{true, true, false, false, false}));
  EXPECT_EQ(excluded_paths({".venv/x.py", "src/.venv/x.py"}, Config{}),
            (std::vector<bool>{true, false}));
}

TEST(CollectTest, SkipsBelowAPrunedTreeAreNotReported) {
  ScratchDir dir;
  dir.write("data/caf\xE9.py");
  dir.write("src/caf\xE9.py");
  Config config;
  config.exclude = {"data/**"};
  const Discovery discovery = discover_python_files(dir.root(), config);
  ASSERT_EQ(discovery.skipped.size(), 1u);
  EXPECT_EQ(discovery.skipped[0].path, dir / "src/caf\xE9.py");
  EXPECT_EQ(discovery.skipped[0].reason, SkipReason::NameNotUtf8);
}

TEST(CollectTest, PatternCharactersInTheDirectoryAreLiteral) {
  ScratchDir dir;
  for (const char* file : {"w[1]*?/.venv/x.py", "w[1]*?/m.py", "w1x/other.py", "w[/m.py"})
    dir.write(file);
  EXPECT_EQ(collect_below(dir, "w[1]*?"), Paths{"w[1]*?/m.py"});
  EXPECT_EQ(collect_below(dir, "w["), Paths{"w[/m.py"});
}

struct TestFileCase {
  std::string path;
  bool is_test;
};

void PrintTo(const TestFileCase& c, std::ostream* out) { *out << '"' << c.path << '"'; }

class IsTestFileTest : public testing::TestWithParam<TestFileCase> {};

TEST_P(IsTestFileTest, DecidesFromTheText) {
  EXPECT_EQ(is_test_file(GetParam().path), GetParam().is_test) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsTestFileTest,
    testing::Values(TestFileCase{"test_x.py", true}, TestFileCase{"test_.py", true},
                    TestFileCase{"x_test.py", true}, TestFileCase{"_test.py", true},
                    TestFileCase{"tests/util.py", true}, TestFileCase{"/abs/tests/a/b.py", true},
                    TestFileCase{"src/test_x.py", true}, TestFileCase{"./tests/util.py", true},
                    TestFileCase{"src//tests/./util.py", true}, TestFileCase{"tests", true},
                    TestFileCase{"test_dir/..", false}, TestFileCase{"test.py", false},
                    TestFileCase{"testx.py", false}, TestFileCase{"conftest.py", false},
                    TestFileCase{"test/x.py", false}, TestFileCase{"Tests/x.py", false},
                    TestFileCase{"my_tests/x.py", false}, TestFileCase{"x_tests.py", false},
                    TestFileCase{"Test_x.py", false}, TestFileCase{"x_test.pyi", false},
                    TestFileCase{"", false}, TestFileCase{".", false}, TestFileCase{"/", false}));

}  // namespace
}  // namespace qv
