// QV002: no if statements inside test functions.
#pragma once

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
};

}  // namespace qv
