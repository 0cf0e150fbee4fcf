// QV001: imports must stand at module top level.
#pragma once

#include "rule.h"

namespace qv {

class NoInlineImports final : public Rule {
 public:
  std::string_view code() const override { return "QV001"; }
  std::string_view message() const override { return "Imports must be at module top level"; }
  std::vector<Violation> check(const std::filesystem::path& path,
                               std::string_view text) const override;
};

}  // namespace qv
