#include "tree_rule.h"

#include "concat.h"
#include "rules/first_syntax_error.h"

namespace qv {

TreeRuleOutcome QueryTreeRule::run(std::optional<TSNode> root, std::string_view text,
                                   const std::string& path_text) const {
  if (!root) return {};
  return report(program_.run(*root, text, path_text, code()), path_text);
}

TreeRuleOutcome QueryTreeRule::report(QueryRuleOutcome outcome, const std::string& path_text) const {
  TreeRuleOutcome result{std::move(outcome.findings), std::nullopt};
  if (outcome.bound_hit)
    result.warning = concat("Warning: query rule ", code(), " stopped short on ", path_text, ": ",
                            *outcome.bound_hit);
  return result;
}

TreeRuleOutcome TreeErrorRule::run(std::optional<TSNode> root, std::string_view /*text*/,
                                   const std::string& path_text) const {
  if (!root) return {};
  const std::optional<TSNode> error = first_syntax_error(*root);
  if (!error) return {};
  const TSPoint at = ts_node_start_point(*error);
  return {{Violation{path_text, std::uint64_t{at.row} + 1, std::uint64_t{at.column} + 1, code(),
                     "syntax error"}},
          std::nullopt};
}

std::optional<std::string> check_rule_code(std::string_view code) {
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  bool well_formed = !code.empty() && upper(code.front());
  for (char c : code) well_formed = well_formed && (upper(c) || digit(c));
  if (well_formed) return std::nullopt;
  return concat("rule \"", code, "\": a code is an upper-case letter followed by upper-case letters or digits");
}

}  // namespace qv
