// The interface of the built-in rules.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "file_under_check.h"
#include "violation.h"

namespace qv {

class Rule {
 public:
  virtual ~Rule() = default;

  virtual std::string_view code() const = 0;
  virtual std::string_view message() const = 0;
  // Inspects one file. `text` is the whole file, valid UTF-8. Rules keep no
  // state, so one object serves any number of files.
  virtual std::vector<Violation> check(const std::filesystem::path& path,
                                       std::string_view text) const = 0;
  // What a check run calls: the same findings as `check`, with the file's
  // syntax tree shared among the run's rules. The default checks the text.
  virtual std::vector<Violation> check_file(const FileUnderCheck& file) const {
    return check(file.path(), file.text());
  }
  virtual bool test_only() const { return false; }
  virtual bool allow_noqa() const { return false; }
};

}  // namespace qv
