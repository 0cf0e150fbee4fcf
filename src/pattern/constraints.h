// The conditions a rule's `where` puts on what a metavariable captured: its
// text matches (or does not match) a regular expression, is (or is not) one
// of some texts, or its node is of some kind.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "pattern/bindings.h"
#include "pattern/pattern.h"

namespace re2 {
class RE2;
}

namespace qv {

struct ConstraintSource {
  std::string variable;
  std::optional<std::string> match = std::nullopt;  // an unanchored search, RE2 syntax
  std::optional<std::string> not_match = std::nullopt;
  std::optional<std::vector<std::string>> any_of = std::nullopt;
  std::optional<std::vector<std::string>> not_any_of = std::nullopt;
  std::optional<std::string> kind = std::nullopt;  // a named node kind
};

class Constraint {
 public:
  // The constraint, or "<key>: <what>" for a fault in it; the variable must
  // be one of `names`.
  static std::expected<Constraint, std::string> compile(const ConstraintSource& source,
                                                        const VariableNames& names);

  // Whether the capture meets every condition; a metavariable that the
  // matching pattern does not have meets them all, and an empty run meets
  // no `kind`.
  bool holds(const Bindings& bindings, std::string_view text) const;

 private:
  std::uint32_t variable_ = 0;
  std::shared_ptr<const re2::RE2> match_;
  std::shared_ptr<const re2::RE2> not_match_;
  std::optional<std::vector<std::string>> any_of_;
  std::optional<std::vector<std::string>> not_any_of_;
  std::optional<TSSymbol> kind_;
};

}  // namespace qv
