// QV002: no if statements inside test functions.
#pragma once

#include <string>

#include <tree_sitter/api.h>

#include "rule.h"

namespace qv {

class NoIfsInTests final : public Rule {
 public:
  std::string_view code() const override { return "QV002"; }
  std::string_view message() const override {
    return "if statements are not allowed in test functions";
  }
  std::vector<Violation> check(const std::filesystem::path& path,
                               std::string_view text) const override;
  std::vector<Violation> check_file(const FileUnderCheck& file) const override;
};

// The findings of QV002 in a tree already parsed from `text`, in source
// order; `path_text` goes into every finding.
std::vector<Violation> find_ifs_in_tests(TSNode root, std::string_view text,
                                         const std::string& path_text);

}  // namespace qv
