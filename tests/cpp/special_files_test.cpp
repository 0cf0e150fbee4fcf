// Reading files that are not regular files must neither block nor run on
// forever; reading a directory reports the system's error.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "source_file.h"

namespace qv {
namespace {

class SpecialFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = (std::filesystem::temp_directory_path() / "qv-special-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

TEST_F(SpecialFilesTest, NamedPipeIsRefusedWithoutWaitingForAWriter) {
  const auto pipe = dir_ / "x.py";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  const auto text = read_source_file(pipe);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "not a regular file");
}

TEST_F(SpecialFilesTest, EndlessDeviceIsRefusedInsteadOfReadForever) {
  const auto text = read_source_file("/dev/zero");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "not a regular file");
}

TEST_F(SpecialFilesTest, DirectoryGivesTheSystemsErrorText) {
  const auto text = read_source_file(dir_);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "Is a directory (os error 21)");
}

TEST_F(SpecialFilesTest, SymbolicLinkLoopGivesTheSystemsErrorText) {
  const auto link = dir_ / "loop.py";
  std::filesystem::create_symlink("loop.py", link);
  const auto text = read_source_file(link);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "Too many levels of symbolic links (os error 40)");
}

}  // namespace
}  // namespace qv
