#include "walk.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace qv {
namespace {

using testing_support::ScratchDir;

std::vector<std::string> relative_paths(const std::vector<FoundEntry>& found) {
  std::vector<std::string> paths;
  for (const FoundEntry& entry : found) paths.push_back(entry.relative);
  return paths;
}

using Paths = std::vector<std::string>;

TEST(WalkTest, DepthFirstInByteOrder) {
  ScratchDir dir;
  for (const char* file : {"src/b.py", "src/a.py", "src/A.py", "src/a/z.py"}) dir.write(file);
  const std::vector<FoundEntry> found = walk_python_entries(dir / "src");
  EXPECT_EQ(relative_paths(found), (Paths{"A.py", "a/z.py", "a.py", "b.py"}));
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[1].path, dir.root() / "src/a/z.py");
}

TEST(WalkTest, YieldsDirectoriesNamedPyBeforeTheirContents) {
  ScratchDir dir;
  for (const char* file : {"a.py", "b/c.py", "b/d.py", "e.py", "pkg.py/m.py", "pkg.py/n.txt"})
    dir.write(file);
  EXPECT_EQ(relative_paths(walk_python_entries(dir.root())),
            (Paths{"a.py", "b/c.py", "b/d.py", "e.py", "pkg.py", "pkg.py/m.py"}));
}

TEST(WalkTest, SelectsByNameAloneAndEntersHiddenDirectories) {
  ScratchDir dir;
  for (const char* file : {".hidden.py", ".py", ".venv/lib/x.py", ".git/hooks/h.py", "a.pyi",
                           "b.PY", "c.py.bak", "notes.txt"})
    dir.write(file);
  ASSERT_EQ(::symlink("nowhere", (dir / "broken.py").c_str()), 0);
  EXPECT_EQ(relative_paths(walk_python_entries(dir.root())),
            (Paths{".git/hooks/h.py", ".hidden.py", ".py", ".venv/lib/x.py", "broken.py"}));
}

TEST(WalkTest, SkipsNamesThatAreNotUtf8ButEntersSuchDirectories) {
  ScratchDir dir;
  dir.write("bad\xFF.py");
  dir.write("dir\xFE.py/inner.py");
  dir.write("ok.py");
  EXPECT_EQ(relative_paths(walk_python_entries(dir.root())),
            (Paths{"dir\xFE.py/inner.py", "ok.py"}));
}

TEST(WalkTest, FollowsLinksButNotAroundCycles) {
  ScratchDir dir;
  dir.write("a/x.py");
  dir.write("b/y.py");
  ASSERT_EQ(::symlink("../b", (dir / "a/to_b").c_str()), 0);
  ASSERT_EQ(::symlink("..", (dir / "b/up").c_str()), 0);
  ASSERT_EQ(::symlink(".", (dir / "b/self.py").c_str()), 0);
  // b/up leads back to the root and b/self.py to b itself: both are on the
  // walk path and are not entered again. a/to_b is entered (b is no
  // ancestor of a), and inside it up is the root again.
  EXPECT_EQ(relative_paths(walk_python_entries(dir.root())),
            (Paths{"a/to_b/self.py", "a/to_b/y.py", "a/x.py", "b/self.py", "b/y.py"}));
}

// Runs `body` with the permissions of an ordinary user: in a child process
// when the tests run as root, whom permissions do not bind. Returns whether
// `body` returned true.
bool as_ordinary_user(const std::function<bool()>& body) {
  if (::geteuid() != 0) return body();
  const pid_t child = ::fork();
  if (child == 0) {
    const uid_t nobody = 65534;
    const bool dropped = ::setgid(nobody) == 0 && ::setuid(nobody) == 0;
    ::_exit(dropped && body() ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST(WalkTest, SkipsUnreadableDirectories) {
  ScratchDir dir;
  dir.write("a/x.py");
  dir.write("locked/y.py");
  dir.write("z.py");
  for (const char* open : {"", "a"}) ::chmod((dir / open).c_str(), 0755);
  ::chmod((dir / "locked").c_str(), 0);
  EXPECT_TRUE(as_ordinary_user([&dir] {
    return relative_paths(walk_python_entries(dir.root())) == Paths{"a/x.py", "z.py"};
  }));
}

TEST(WalkTest, TellsWhatItSkipped) {
  ScratchDir dir;
  dir.write("locked/y.py");
  dir.write("caf\xE9.py");
  dir.write("caf\xE9/z.py");  // a directory with such a name is still entered
  dir.write("notes\xE9.txt");  // and a name that would not be found is no skip
  ::chmod(dir.root().c_str(), 0755);
  ::chmod((dir / "locked").c_str(), 0);
  EXPECT_TRUE(as_ordinary_user([&dir] {
    const WalkResult walked = walk_python_tree(dir.root());
    const std::vector<SkippedEntry> expected = {
        {dir / "caf\xE9.py", SkipReason::NameNotUtf8},
        {dir / "locked", SkipReason::UnreadableDirectory}};
    return relative_paths(walked.found) == Paths{"caf\xE9/z.py"} &&
           walked.skipped.size() == expected.size() &&
           std::equal(expected.begin(), expected.end(), walked.skipped.begin(),
                      [](const SkippedEntry& a, const SkippedEntry& b) {
                        return a.path == b.path && a.reason == b.reason;
                      });
  }));
}

TEST(WalkTest, TellsOfPathsTooLong) {
  ScratchDir dir;
  const std::filesystem::path start = std::filesystem::current_path();
  // Relative steps keep each call short while the whole path grows past
  // what the system accepts.
  const std::string name(200, 'd');
  std::filesystem::current_path(dir.root());
  for (int level = 0; level < 25; ++level) {
    std::filesystem::create_directory(name);
    std::filesystem::current_path(name);
  }
  std::filesystem::current_path(start);
  const WalkResult walked = walk_python_tree(dir.root());
  // The tree is too deep for std::filesystem::remove_all.
  EXPECT_EQ(std::system(("rm -rf " + (dir / name).native()).c_str()), 0);
  ASSERT_EQ(walked.skipped.size(), 1u);
  EXPECT_EQ(walked.skipped[0].reason, SkipReason::PathTooLong);
}

TEST(WalkTest, DoesNotEnterPrunedDirectories) {
  ScratchDir dir;
  for (const char* file : {"a/x.py", "data.py/y.py", "data/z.py", "keep/data/w.py"}) dir.write(file);
  Paths asked;
  const WalkResult walked = walk_python_tree(dir.root(), [&asked](const std::string& relative) {
    asked.push_back(relative);
    return relative == "data" || relative == "data.py";
  });
  // A pruned directory named like a Python file is still found itself.
  EXPECT_EQ(relative_paths(walked.found), (Paths{"a/x.py", "data.py", "keep/data/w.py"}));
  EXPECT_EQ(asked, (Paths{"a", "data", "data.py", "keep", "keep/data"}));
}

TEST(WalkTest, MissingDirectoryYieldsNothing) {
  ScratchDir dir;
  EXPECT_TRUE(walk_python_entries(dir / "absent").empty());
}

TEST(WalkTest, FoundPathsUseTheNormalisedPrefix) {
  ScratchDir dir;
  dir.write("src/pkg/m.py");
  const std::string spelled = dir.root().native() + "//src/./";
  const std::vector<FoundEntry> found = walk_python_entries(spelled);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path.native(), dir.root().native() + "/src/./pkg/m.py");
}

struct PrefixCase {
  std::string dir;
  std::string prefix;
};

void PrintTo(const PrefixCase& c, std::ostream* out) { *out << '"' << c.dir << '"'; }

class WalkPrefixTest : public testing::TestWithParam<PrefixCase> {};

TEST_P(WalkPrefixTest, DropsLeadingDotsAndEmptySegments) {
  EXPECT_EQ(walk_prefix(GetParam().dir), GetParam().prefix) << GetParam().dir;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WalkPrefixTest,
    testing::Values(PrefixCase{"src", "src"}, PrefixCase{".", ""}, PrefixCase{"./", ""},
                    PrefixCase{".//", ""}, PrefixCase{"./.", ""}, PrefixCase{"./src", "src"},
                    PrefixCase{".//src", "src"}, PrefixCase{"src/", "src"},
                    PrefixCase{"src//pkg", "src/pkg"}, PrefixCase{"src/./pkg", "src/./pkg"},
                    PrefixCase{"../src", "../src"}, PrefixCase{"src/..", "src/.."},
                    PrefixCase{"/", "/"}, PrefixCase{"/abs//dir/", "/abs/dir"},
                    PrefixCase{"a[1]*", "a[1]*"}));

}  // namespace
}  // namespace qv
