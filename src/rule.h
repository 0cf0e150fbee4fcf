// The interface of the built-in rules.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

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
  virtual bool test_only() const { return false; }
  virtual bool allow_noqa() const { return false; }
};

}  // namespace qv
