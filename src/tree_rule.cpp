#include "tree_rule.h"

#include <functional>
#include <utility>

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

TextSpan span_of(TSNode first, TSNode last) {
  const TSPoint start = ts_node_start_point(first), end = ts_node_end_point(last);
  return {std::uint64_t{start.row} + 1, std::uint64_t{start.column} + 1,
          std::uint64_t{end.row} + 1, std::uint64_t{end.column} + 1};
}

std::vector<FixMatch> fix_matches_of(const std::vector<FindingMatch>& matches) {
  std::vector<FixMatch> spans;
  spans.reserve(matches.size());
  for (const FindingMatch& match : matches) {
    FixMatch& fix = spans.emplace_back(FixMatch{span_of(match.node, match.node), {}});
    for (const CapturedSpan& capture : match.captures)
      fix.captures.emplace_back(capture.name, span_of(capture.first, capture.last));
  }
  return spans;
}

void FixMatchMemo::set_recording(bool on) {
  const std::lock_guard lock(mutex_);
  recording_.store(on, std::memory_order_relaxed);
  if (!on) by_hash_.clear();
}

Statements top_level_statements(TSNode root) {
  if (ts_node_has_error(root)) return std::nullopt;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  // A cursor walks the children in linear time; asking for each by its
  // index would start over each time.
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  for (bool more = ts_tree_cursor_goto_first_child(&cursor); more;
       more = ts_tree_cursor_goto_next_sibling(&cursor)) {
    const TSNode child = ts_tree_cursor_current_node(&cursor);
    spans.emplace_back(ts_node_start_byte(child), ts_node_end_byte(child));
  }
  ts_tree_cursor_delete(&cursor);
  return spans;
}

void FixMatchMemo::record(std::string_view text, std::vector<FixMatch> matches,
                          Statements statements) {
  const std::size_t hash = std::hash<std::string_view>{}(text);
  const std::lock_guard lock(mutex_);
  if (recording_.load(std::memory_order_relaxed))
    by_hash_.insert_or_assign(hash, Entry{text.size(), std::move(matches), std::move(statements)});
}

FixMatchMemo::Entry* FixMatchMemo::find(std::string_view text) {
  const auto found = by_hash_.find(std::hash<std::string_view>{}(text));
  return found == by_hash_.end() || found->second.size != text.size() ? nullptr : &found->second;
}

std::optional<std::vector<FixMatch>> FixMatchMemo::take(std::string_view text) {
  const std::lock_guard lock(mutex_);
  Entry* entry = find(text);
  if (!entry) return std::nullopt;
  return std::exchange(entry->matches, std::nullopt);
}

Statements FixMatchMemo::statements(std::string_view text) {
  const std::lock_guard lock(mutex_);
  Entry* entry = find(text);
  return entry ? entry->statements : std::nullopt;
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
