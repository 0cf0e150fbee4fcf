// QV001: imports must stand at module top level.
#pragma once

#include <string>

#include <tree_sitter/api.h>

#include "rule.h"

namespace qv {

class NoInlineImports final : public Rule {
 public:
  std::string_view code() const override { return "QV001"; }
  std::string_view message() const override { return "Imports must be at module top level"; }
  std::vector<Violation> check(const std::filesystem::path& path,
                               std::string_view text) const override;
  std::vector<Violation> check_file(const FileUnderCheck& file) const override;
};

// The findings of QV001 in a tree already parsed from `text`, in source
// order; `path_text` goes into every finding.
std::vector<Violation> find_inline_imports(TSNode root, std::string_view text,
                                           const std::string& path_text);

}  // namespace qv
