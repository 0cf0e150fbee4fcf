// QV002: no if statements inside test functions.
#pragma once

#include "rules/syntax_tree_rule.h"

namespace qv {

class NoIfsInTests final : public SyntaxTreeRule {
 public:
  std::string_view code() const override { return "QV002"; }
  std::string_view message() const override {
    return "if statements are not allowed in test functions";
  }
  std::vector<Violation> find(TSNode root, std::string_view text,
                              const std::string& path_text) const override;
};

}  // namespace qv
