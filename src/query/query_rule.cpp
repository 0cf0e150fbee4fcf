#include "query/query_rule.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "concat.h"
#include "query/backtracking_matcher.h"
#include "query/node_spans.h"
#include "query/runtime_internals.h"

namespace qv {
namespace {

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
    const QueryRuleSource& source, bool backtrack_all) {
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
  program.starts_ = MatchStarts(program.query_.get());
  program.source_ = std::move(combined);
  program.take_backtracking_patterns(backtrack_all);
  program.predicates_ = std::move(*predicates);
  for (Part& part : program.parts_) {
    const std::string_view capture =
        part.relation ? relation_capture(*part.relation) : std::string_view("finding");
    part.capture = *find_capture(program.query_.get(), capture);
  }

  // The message may name captures of the main query only; the combined
  // query numbers captures in order of appearance, so the main query's
  // keep their ids there.
  auto main_only = compile_query(source.query);
  auto message = MessageTemplate::parse(source.message, main_only->get());
  if (!message) return std::unexpected("message: " + message.error());
  auto combined_message = MessageTemplate::parse(source.message, program.query_.get());
  program.message_ = std::move(*combined_message);
  return program;
}

void QueryRuleProgram::take_backtracking_patterns(bool backtrack_all) {
  TSQuery* query = query_.get();
  for (std::uint32_t pattern = 0; pattern < ts_query_pattern_count(query); ++pattern) {
    const std::uint32_t start = ts_query_start_byte_for_pattern(query, pattern);
    const std::uint32_t end = ts_query_end_byte_for_pattern(query, pattern);
    std::optional<PatternItem> item =
        read_pattern(query, std::string_view(source_).substr(start, end - start));
    if (!item || !(backtrack_all || needs_backtracking(*item))) continue;
    if (backtracking_kinds_.empty()) backtracking_kinds_.assign(QV_KIND_TABLE_SIZE, 0);
    const auto mark = [&](const PatternItem& root) {
      if (root.form == PatternItem::Form::kind)
        backtracking_kinds_[root.symbol] = 1;
      else
        std::ranges::fill(backtracking_kinds_, 1);
    };
    if (item->form == PatternItem::Form::alternation)
      std::ranges::for_each(item->alternatives, mark);
    else
      mark(*item);
    // The starts were found before: they still cover the disabled pattern's
    // kinds, which costs a visit there, but the other patterns keep them.
    qv_query_disable_pattern(query, pattern);
    backtracking_.push_back({pattern, std::move(*item)});
  }
}

std::vector<std::uint32_t> QueryRuleProgram::backtracking_patterns() const {
  std::vector<std::uint32_t> patterns;
  for (const BacktrackingPattern& routed : backtracking_) patterns.push_back(routed.pattern);
  return patterns;
}

void QueryRuleProgram::match_backtracking(TSNode root, Collector& collector) const {
  if (backtracking_.empty()) return;
  struct Pass {
    const QueryRuleProgram& program;
    Collector& collector;
    std::uint64_t budget;
    bool visit(TSNode node) {
      for (const BacktrackingPattern& routed : program.backtracking_) {
        BacktrackingMatcher matcher(routed.item, budget);
        const bool going = matcher.match_at(node, [&](std::span<const TSQueryCapture> captures) {
          TSQueryMatch match{0, static_cast<std::uint16_t>(routed.pattern),
                             static_cast<std::uint16_t>(captures.size()), captures.data()};
          return collector.take(match);
        });
        budget = matcher.remaining_budget();
        if (matcher.budget_exhausted()) collector.stop();
        if (!going) return false;
      }
      return true;
    }
  };
  Pass pass{*this, collector, collector.bounds().step_limit};
  qv_visit_nodes_of_kinds(
      root, backtracking_kinds_.data(),
      [](void* context, TSNode node) { return static_cast<Pass*>(context)->visit(node); }, &pass);
}

QueryRuleProgram::Collector::Collector(const QueryRuleProgram& program, std::string_view text,
                                       const QueryBounds& bounds)
    : program_(program), text_(text), bounds_(bounds) {}

bool QueryRuleProgram::Collector::take(const TSQueryMatch& match) {
  if (stopped_) return false;
  if (++steps_ > bounds_.step_limit) {
    stopped_ = true;
    return false;
  }
  if (!all_hold(program_.predicates_[match.pattern_index], match, text_)) return true;
  const Part& part = program_.parts_[program_.part_of_pattern_[match.pattern_index]];
  for (std::uint16_t i = 0; i < match.capture_count; ++i) {
    const TSQueryCapture& capture = match.captures[i];
    if (capture.index != part.capture) continue;
    if (part.relation) {
      related_[static_cast<std::size_t>(*part.relation)].add(capture.node);
    } else if (seen_.insert({capture.node.id, ts_node_start_byte(capture.node)}).second) {
      candidates_.push_back({capture.node, program_.message_.render(match, text_)});
    }
  }
  return true;
}

bool QueryRuleProgram::Collector::allowed(TSNode node) const {
  auto holds = [&](Relation relation, auto test) {
    const auto index = static_cast<std::size_t>(relation);
    return !program_.uses_[index] || test(related_[index]);
  };
  return holds(Relation::inside, [&](const NodeSpans& s) { return s.has_ancestor_of(node); }) &&
         holds(Relation::not_inside, [&](const NodeSpans& s) { return !s.has_ancestor_of(node); }) &&
         holds(Relation::has, [&](const NodeSpans& s) { return s.has_descendant_of(node); }) &&
         holds(Relation::not_has, [&](const NodeSpans& s) { return !s.has_descendant_of(node); });
}

QueryRuleOutcome QueryRuleProgram::Collector::finish(const std::string& path_text,
                                                     const std::string& code,
                                                     bool match_limit_hit) {
  QueryRuleOutcome outcome;
  if (stopped_)
    outcome.bound_hit = concat("more than ", bounds_.step_limit, " matches");
  else if (match_limit_hit)
    outcome.bound_hit = concat("more than ", bounds_.match_limit, " matches in progress at once");

  for (NodeSpans& spans : related_) spans.seal();
  std::erase_if(candidates_, [&](const Candidate& c) { return !allowed(c.node); });
  std::ranges::stable_sort(candidates_, [](const Candidate& a, const Candidate& b) {
    const TSPoint pa = ts_node_start_point(a.node), pb = ts_node_start_point(b.node);
    return pa.row != pb.row ? pa.row < pb.row : pa.column < pb.column;
  });
  for (Candidate& candidate : candidates_) {
    const TSPoint at = ts_node_start_point(candidate.node);
    outcome.findings.push_back(Violation{path_text, std::uint64_t{at.row} + 1,
                                         std::uint64_t{at.column} + 1, code,
                                         std::move(candidate.message)});
  }
  return outcome;
}

QueryRuleOutcome QueryRuleProgram::run(TSNode root, std::string_view text,
                                       const std::string& path_text, const std::string& code,
                                       const QueryBounds& bounds) const {
  QueryCursor cursor(bounds);
  Collector collector(*this, text, bounds);
  const bool limit_hit = run_match_pass(cursor.get(), query_.get(), starts_, root, collector);
  match_backtracking(root, collector);
  return collector.finish(path_text, code, limit_hit);
}

QueryCursor::QueryCursor(const QueryBounds& bounds) : cursor_(ts_query_cursor_new()) {
  ts_query_cursor_set_match_limit(cursor_.get(), bounds.match_limit);
}

}  // namespace qv
