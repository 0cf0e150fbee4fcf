#include "query/query_rule.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "concat.h"
#include "query/node_spans.h"

namespace qv {
namespace {

struct QueryCursorDeleter {
  void operator()(TSQueryCursor* cursor) const { ts_query_cursor_delete(cursor); }
};

// One query of the rule, compiled on its own so that faults point into its
// own text, and checked for the capture its part needs.
std::expected<std::uint32_t, std::string> check_part(std::string_view source,
                                                     std::string_view capture) {
  auto query = compile_query(source);
  if (!query) return std::unexpected(", " + query.error());
  if (auto predicates = read_predicates(query->get(), source); !predicates)
    return std::unexpected(", " + predicates.error());
  if (!find_capture(query->get(), capture))
    return std::unexpected(concat(": no @", capture, " capture"));
  return ts_query_pattern_count(query->get());
}

// A finding's node, told apart from every other node of the tree.
struct NodeKey {
  const void* id;
  std::uint32_t start;
  friend bool operator==(const NodeKey&, const NodeKey&) = default;
};
struct NodeKeyHash {
  std::size_t operator()(const NodeKey& key) const {
    return std::hash<const void*>()(key.id) ^ (std::size_t{key.start} << 1);
  }
};

struct Candidate {
  TSNode node;
  std::string message;
};

}  // namespace

std::string_view relation_key(Relation relation) {
  switch (relation) {
    case Relation::inside: return "inside";
    case Relation::not_inside: return "not-inside";
    case Relation::has: return "has";
    case Relation::not_has: return "not-has";
  }
  return "";
}

std::string_view relation_capture(Relation relation) {
  return relation == Relation::inside || relation == Relation::not_inside ? "scope" : "part";
}

std::expected<QueryRuleProgram, std::string> QueryRuleProgram::compile(
    const QueryRuleSource& source) {
  QueryRuleProgram program;
  std::string combined;
  auto add_part = [&](std::string_view text, std::string_view key, std::optional<Relation> relation,
                      std::string_view capture) -> std::expected<void, std::string> {
    auto patterns = check_part(text, capture);
    if (!patterns) return std::unexpected(concat(key, patterns.error()));
    program.part_of_pattern_.insert(program.part_of_pattern_.end(), *patterns,
                                    static_cast<std::uint32_t>(program.parts_.size()));
    program.parts_.push_back({relation, 0});
    // A newline ends a trailing comment of the previous part.
    combined.append(text).push_back('\n');
    return {};
  };
  if (auto added = add_part(source.query, "query", std::nullopt, "finding"); !added)
    return std::unexpected(added.error());
  for (Relation relation : kRelations) {
    const auto& queries = source.relations[static_cast<std::size_t>(relation)];
    program.uses_[static_cast<std::size_t>(relation)] = !queries.empty();
    for (std::size_t i = 0; i < queries.size(); ++i) {
      const std::string key = queries.size() == 1
                                  ? std::string(relation_key(relation))
                                  : concat(relation_key(relation), " (query ", i + 1, ")");
      if (auto added = add_part(queries[i], key, relation, relation_capture(relation)); !added)
        return std::unexpected(added.error());
    }
  }

  auto query = compile_query(combined);
  if (!query || ts_query_pattern_count(query->get()) != program.part_of_pattern_.size())
    return std::unexpected("query: its parts compile alone but not together");
  auto predicates = read_predicates(query->get(), combined);
  if (!predicates) return std::unexpected("query: its parts compile alone but not together");
  program.query_ = std::move(*query);
  program.predicates_ = std::move(*predicates);
  for (Part& part : program.parts_) {
    const std::string_view capture =
        part.relation ? relation_capture(*part.relation) : std::string_view("finding");
    part.capture = *find_capture(program.query_.get(), capture);
  }

  // The message names captures of the main query only, but the combined
  // query knows them by the same ids.
  auto main_only = compile_query(source.query);
  auto message = MessageTemplate::parse(source.message, main_only->get());
  if (!message) return std::unexpected("message: " + message.error());
  auto combined_message = MessageTemplate::parse(source.message, program.query_.get());
  program.message_ = std::move(*combined_message);
  return program;
}

QueryRuleOutcome QueryRuleProgram::run(TSNode root, std::string_view text,
                                       const std::string& path_text, const std::string& code,
                                       const QueryBounds& bounds) const {
  QueryRuleOutcome outcome;
  std::unique_ptr<TSQueryCursor, QueryCursorDeleter> cursor(ts_query_cursor_new());
  ts_query_cursor_set_match_limit(cursor.get(), bounds.match_limit);
  ts_query_cursor_exec(cursor.get(), query_.get(), root);

  std::vector<Candidate> candidates;
  std::unordered_set<NodeKey, NodeKeyHash> seen;
  std::array<NodeSpans, 4> related;
  std::uint64_t steps = 0;
  TSQueryMatch match;
  while (ts_query_cursor_next_match(cursor.get(), &match)) {
    if (++steps > bounds.step_limit) {
      outcome.bound_hit = concat("more than ", bounds.step_limit, " matches");
      break;
    }
    if (!all_hold(predicates_[match.pattern_index], match, text)) continue;
    const Part& part = parts_[part_of_pattern_[match.pattern_index]];
    for (std::uint16_t i = 0; i < match.capture_count; ++i) {
      const TSQueryCapture& capture = match.captures[i];
      if (capture.index != part.capture) continue;
      if (part.relation) {
        related[static_cast<std::size_t>(*part.relation)].add(capture.node);
      } else if (seen.insert({capture.node.id, ts_node_start_byte(capture.node)}).second) {
        candidates.push_back({capture.node, message_.render(match, text)});
      }
    }
  }
  if (!outcome.bound_hit && ts_query_cursor_did_exceed_match_limit(cursor.get()))
    outcome.bound_hit = concat("more than ", bounds.match_limit, " matches in progress at once");

  for (NodeSpans& spans : related) spans.seal();
  auto allowed = [&](TSNode node) {
    auto spans = [&](Relation relation) -> const NodeSpans& {
      return related[static_cast<std::size_t>(relation)];
    };
    auto uses = [&](Relation relation) { return uses_[static_cast<std::size_t>(relation)]; };
    if (uses(Relation::inside) && !spans(Relation::inside).has_ancestor_of(node)) return false;
    if (uses(Relation::not_inside) && spans(Relation::not_inside).has_ancestor_of(node))
      return false;
    if (uses(Relation::has) && !spans(Relation::has).has_descendant_of(node)) return false;
    if (uses(Relation::not_has) && spans(Relation::not_has).has_descendant_of(node)) return false;
    return true;
  };
  std::erase_if(candidates, [&](const Candidate& c) { return !allowed(c.node); });
  std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) {
    const TSPoint pa = ts_node_start_point(a.node), pb = ts_node_start_point(b.node);
    return pa.row != pb.row ? pa.row < pb.row : pa.column < pb.column;
  });
  for (Candidate& candidate : candidates) {
    const TSPoint at = ts_node_start_point(candidate.node);
    outcome.findings.push_back(Violation{path_text, std::uint64_t{at.row} + 1,
                                         std::uint64_t{at.column} + 1, code,
                                         std::move(candidate.message)});
  }
  return outcome;
}

}  // namespace qv
