#include "tree_rule.h"

#include "concat.h"
#include "rules/first_syntax_error.h"

namespace qv {

QueryTreeRule::QueryTreeRule(QueryRuleSource source, QueryRuleProgram program, bool test_only,
                             bool allow_noqa)
    : TreeRule(source.code, test_only, allow_noqa), source_(std::move(source)) {
  std::call_once(compiled_, [&] { program_.emplace(std::move(program)); });
}

QueryTreeRule::QueryTreeRule(QueryRuleSource source, bool test_only, bool allow_noqa)
    : TreeRule(source.code, test_only, allow_noqa), source_(std::move(source)) {}

std::expected<const QueryRuleProgram*, std::string> QueryTreeRule::program() const {
  std::call_once(compiled_, [this] { program_.emplace(QueryRuleProgram::compile(source_)); });
  if (!*program_) return std::unexpected(program_->error());
  return &**program_;
}

TreeRuleOutcome QueryTreeRule::run(std::optional<TSNode> root, std::string_view text,
                                   const std::string& path_text) const {
  if (!root) return {};
  auto program = this->program();
  if (!program)
    return {{}, concat("Warning: query rule ", code(), " cannot run: ", program.error())};
  return report((*program)->run(*root, text, path_text, code()), path_text);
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
