#include "query/query_probe.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "query/match_pass.h"
#include "query/query_rule.h"
#include "query/query_set.h"
#include "rules/syntax_tree.h"

namespace qv {
namespace {

// Every match as (pattern, then each capture's id and node), sorted: the
// order in which a pass finds matches is not part of what it finds.
class MatchLog final : public MatchSink {
 public:
  bool take(const TSQueryMatch& match) override {
    std::vector<std::uintptr_t>& entry = entries_.emplace_back(1, match.pattern_index);
    for (std::uint16_t i = 0; i < match.capture_count; ++i) {
      const TSNode node = match.captures[i].node;
      entry.insert(entry.end(), {match.captures[i].index, reinterpret_cast<std::uintptr_t>(node.id),
                                 ts_node_start_byte(node), ts_node_symbol(node)});
    }
    return true;
  }
  std::vector<std::vector<std::uintptr_t>> sorted() && {
    std::ranges::sort(entries_);
    return std::move(entries_);
  }

 private:
  std::vector<std::vector<std::uintptr_t>> entries_;
};

// Aborts when starting only at the nodes of the patterns' root kinds finds
// other matches than a cursor's walk of the whole tree.
void check_match_starts(const QueryRuleProgram& program, TSNode root) {
  if (!program.starts().known()) return;
  MatchLog by_starts, by_walk;
  QueryCursor cursor(QueryBounds{});
  const TSQuery* query = program.query();
  const bool dropped = run_match_pass(cursor.get(), query, program.starts(), root, by_starts) ||
                       run_match_pass(cursor.get(), query, MatchStarts{}, root, by_walk);
  if (!dropped && std::move(by_starts).sorted() != std::move(by_walk).sorted()) std::abort();
}

// Aborts when the runtime's cursor, with the patterns it gets wrong left to
// backtracking, finds other nodes than backtracking over every pattern.
void check_against_backtracking(const QueryRuleSource& rule, const QueryRuleProgram& program,
                                TSNode root, std::string_view source) {
  auto backtracking = QueryRuleProgram::compile(rule, true);
  if (!backtracking ||
      backtracking->backtracking_patterns().size() != ts_query_pattern_count(backtracking->query()))
    return;
  const QueryBounds bounds{.step_limit = 20'000};
  const QueryRuleOutcome expected = backtracking->run(root, source, "f.py", "X1", bounds);
  const QueryRuleOutcome actual = program.run(root, source, "f.py", "X1", bounds);
  if (expected.bound_hit || actual.bound_hit) return;
  const auto position = [](const Violation& v) { return std::pair(v.line, v.col); };
  if (!std::ranges::equal(expected.findings, actual.findings, {}, position, position)) std::abort();
}

}  // namespace

long probe_query_rule(std::string_view query, std::string_view message, std::string_view inside,
                      std::string_view has, std::string_view source) {
  QueryRuleSource rule{"X1", std::string(query), std::string(message), {}};
  if (!inside.empty()) rule.relations[static_cast<std::size_t>(Relation::inside)] = {std::string(inside)};
  if (!has.empty()) rule.relations[static_cast<std::size_t>(Relation::not_has)] = {std::string(has)};
  auto program = QueryRuleProgram::compile(rule);
  if (!program) return -1;
  auto other = QueryRuleProgram::compile({"X2", "(identifier) @finding", "{finding}", {}});
  const std::optional<Tree> tree = parse_python(source);
  if (!tree || !other) return 0;
  const TSNode root = ts_tree_root_node(tree->get());
  check_match_starts(*program, root);
  check_against_backtracking(rule, *program, root, source);

  // Small bounds, so that the fuzzer reaches them.
  const QueryBounds bounds{.match_limit = 8, .step_limit = 200};
  const QueryRuleOutcome alone = program->run(root, source, "f.py", "X1", bounds);
  const QuerySet set({{&*other, "X2"}, {&*program, "X1"}}, bounds);
  const auto joint = set.run(root, source, "f.py", {true, true});
  if (!joint[1] || joint[1]->findings != alone.findings || joint[1]->bound_hit != alone.bound_hit)
    std::abort();
  const std::size_t lines = static_cast<std::size_t>(std::count(source.begin(), source.end(), '\n')) + 1;
  for (const Violation& finding : alone.findings)
    if (finding.line < 1 || finding.line > lines || finding.col < 1) std::abort();
  return static_cast<long>(alone.findings.size());
}

}  // namespace qv
