// QV001: imports must stand at module top level.
#pragma once

#include "rules/syntax_tree_rule.h"

namespace qv {

class NoInlineImports final : public SyntaxTreeRule {
 public:
  std::string_view code() const override { return "QV001"; }
  std::string_view message() const override { return "Imports must be at module top level"; }
  std::vector<Violation> find(TSNode root, std::string_view text,
                              const std::string& path_text) const override;
};

}  // namespace qv
