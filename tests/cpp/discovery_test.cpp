#include "discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
