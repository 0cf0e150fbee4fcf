#include "query/query_probe.h"

#include <algorithm>
#include <cstdlib>

#include "query/query_rule.h"
#include "query/query_set.h"
#include "rules/syntax_tree.h"

namespace qv {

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
