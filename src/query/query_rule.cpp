/*
 * Compiles a rule into one program and runs it over a syntax tree. compile checks each query
 * alone, joins them into one combined query and moves the patterns the runtime's cursor can get
 * wrong to the backtracking matcher. In a run the cursor pass, with a visitor for a pattern rule,
 * and then backtracking feed one Collector, which keeps candidates apart from the nodes of
 * relations. The relations are applied only in finish, because a scope or part may turn up after
 * the candidate it decides on.
 */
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

// "$NAME names no metavariable of the pattern" for the first $NAME or
// $$$NAME of a pattern rule's fix template that no pattern of it has.
std::optional<std::string> unknown_metavariable(std::string_view fix,
                                                const PatternRuleProgram& pattern) {
  const auto name_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  // In "f($X, $$$ARGS)" the first round has at 2, start 3 and end 4 and checks X; the next skips
  // three dollar signs and checks ARGS. A dollar sign with no name character after it gives an
  // empty name and is passed over. As end lies past at least one dollar sign, the search moves on
  // each time.
  for (std::size_t at = fix.find('$'); at != std::string_view::npos; at = fix.find('$', at)) {
    std::size_t start = at;
    while (start < fix.size() && fix[start] == '$') ++start;
    std::size_t end = start;
    while (end < fix.size() && name_char(fix[end])) ++end;
    const std::string_view name = fix.substr(start, end - start);
    if (!name.empty() && !pattern.has_variable(name))
      return concat("$", name, " names no metavariable of the pattern");
    at = end;
  }
  return std::nullopt;
}

// One query of the rule, compiled on its own so that faults point into its
// own text, and checked for the capture its part needs.
std::expected<CompiledQuery, std::string> check_part(std::string_view source,
                                                     std::string_view capture) {
  auto query = compile_query(source);
  if (!query) return std::unexpected(", " + query.error());
  if (auto predicates = read_predicates(query->get(), source); !predicates)
    return std::unexpected(", " + predicates.error());
  // The faults here bring their own separator because the caller puts the part's key in front, as
  // in "has: no @part capture".
  if (!find_capture(query->get(), capture))
    return std::unexpected(concat(": no @", capture, " capture"));
  return std::move(*query);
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
  // The first part's query compiled alone: the main query's, unless the
  // rule is a pattern rule.
  CompiledQuery first_part;
  auto add_part = [&](std::string_view text, std::string_view key, std::optional<Relation> relation,
                      std::string_view capture) -> std::expected<void, std::string> {
    auto part = check_part(text, capture);
    if (!part) return std::unexpected(concat(key, part.error()));
    // Maps each pattern of the combined query to its part: a main query of two patterns and an
    // inside query of one give 0, 0, 1. This has to come before the part is added, while
    // parts_.size() is still its index, and before the query is moved away.
    program.part_of_pattern_.insert(program.part_of_pattern_.end(),
                                    ts_query_pattern_count(part->get()),
                                    static_cast<std::uint32_t>(program.parts_.size()));
    if (program.parts_.empty()) first_part = std::move(*part);
    program.parts_.push_back({relation, 0});
    // A newline ends a trailing comment of the previous part.
    combined.append(text).push_back('\n');
    return {};
  };
  if (source.pattern) {
    auto pattern = PatternRuleProgram::compile(*source.pattern);
    if (!pattern) return std::unexpected(pattern.error());
    program.pattern_ = std::make_shared<const PatternRuleProgram>(std::move(*pattern));
    program.pattern_kinds_.assign(QV_KIND_TABLE_SIZE, 0);
    program.pattern_->mark_root_kinds(program.pattern_kinds_.data());
  } else if (auto added = add_part(source.query, "query", std::nullopt, "finding"); !added) {
    return std::unexpected(added.error());
  }
  for (Relation relation : kRelations) {
    const auto& queries = source.relations[static_cast<std::size_t>(relation)];
    // Lets allowed tell a relation that was not given, which is ignored, from one whose queries
    // matched nothing, which makes inside and has fail.
    program.uses_[static_cast<std::size_t>(relation)] = !queries.empty();
    for (std::size_t i = 0; i < queries.size(); ++i) {
      const std::string key = queries.size() == 1
                                  ? std::string(relation_key(relation))
                                  : concat(relation_key(relation), " (query ", i + 1, ")");
      if (auto added = add_part(queries[i], key, relation, relation_capture(relation)); !added)
        return std::unexpected(added.error());
    }
  }

  // A rule of one query is that query (the newline changes nothing):
  // compiling it again would cost as much as the first time.
  if (program.parts_.size() == 1) {
    program.query_ = std::move(first_part);
  } else {
    auto query = compile_query(combined);
    // The counts must agree because part_of_pattern_ is indexed by the pattern numbers of the
    // combined query.
    if (!query || ts_query_pattern_count(query->get()) != program.part_of_pattern_.size())
      return std::unexpected("query: its parts compile alone but not together");
    program.query_ = std::move(*query);
  }
  auto predicates = read_predicates(program.query_.get(), combined);
  if (!predicates) return std::unexpected("query: its parts compile alone but not together");
  // Has to be set before the next call, which cuts pattern texts out of source_ by the query's
  // byte offsets. These also fit a query compiled alone, since the newline was added after its
  // end.
  program.source_ = std::move(combined);
  program.take_backtracking_patterns(backtrack_all);
  // After the patterns left to backtracking are disabled: they start nowhere.
  program.starts_ = MatchStarts(program.query_.get(), program.pattern_kinds());
  program.predicates_ = std::move(*predicates);
  for (Part& part : program.parts_) {
    const std::string_view capture =
        part.relation ? relation_capture(*part.relation) : std::string_view("finding");
    // check_part has found this capture in the part, so the lookup succeeds. It is repeated on the
    // final query because a capture's id there can differ from its id in the part alone.
    part.capture = *find_capture(program.query_.get(), capture);
  }
  if (program.pattern_) {  // whose own message it renders
    if (source.fix) {
      if (auto fault = unknown_metavariable(*source.fix, *program.pattern_))
        return std::unexpected("fix: " + *fault);
    }
    return program;
  }

  // The message may name captures of the main query only; the combined
  // query numbers captures in order of appearance, so the main query's
  // keep their ids there.
  const TSQuery* main_only = first_part ? first_part.get() : program.query_.get();
  // With several parts first_part still holds the main query; with one it was moved into query_,
  // which then is the main query. Parsing against it refuses a message that names a capture only a
  // relation has.
  auto message = MessageTemplate::parse(source.message, main_only);
  if (!message) return std::unexpected("message: " + message.error());
  // Parsed again to bind the template to the query whose matches it will render. A capture of the
  // main query is also in the combined one, so the result is used without a check.
  auto combined_message = MessageTemplate::parse(source.message, program.query_.get());
  program.message_ = std::move(*combined_message);
  if (source.fix) {
    // Checked as a message is; the command fills it in.
    if (auto fix = MessageTemplate::parse(*source.fix, main_only); !fix)
      return std::unexpected("fix: " + fix.error());
  }
  return program;
}

void QueryRuleProgram::take_backtracking_patterns(bool backtrack_all) {
  TSQuery* query = query_.get();
  for (std::uint32_t pattern = 0; pattern < ts_query_pattern_count(query); ++pattern) {
    const std::uint32_t start = ts_query_start_byte_for_pattern(query, pattern);
    const std::uint32_t end = ts_query_end_byte_for_pattern(query, pattern);
    std::optional<PatternItem> item =
        read_pattern(query, std::string_view(source_).substr(start, end - start));
    // A pattern that read_pattern does not take stays with the cursor even under backtrack_all, so
    // a caller that wants backtracking throughout has to compare the pattern counts.
    if (!item || !(backtrack_all || needs_backtracking(*item))) continue;
    if (backtracking_kinds_.empty()) backtracking_kinds_.assign(QV_KIND_TABLE_SIZE, 0);
    // The table holds one byte per node kind and decides where backtracking is tried. A root that
    // names no single kind, such as _ or a nested alternation, marks them all: too many marks cost
    // time, a missing one would lose matches.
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
    // Keeps the cursor from reporting the same matches a second time. The stored index still leads
    // to the pattern's predicates and part.
    qv_query_disable_pattern(query, pattern);
    backtracking_.push_back({pattern, std::move(*item)});
  }
}

std::vector<std::uint32_t> QueryRuleProgram::backtracking_patterns() const {
  std::vector<std::uint32_t> patterns;
  for (const BacktrackingPattern& routed : backtracking_) patterns.push_back(routed.pattern);
  return patterns;
}

bool QueryRuleProgram::finds_by_backtracking_only() const {
  if (pattern_ || backtracking_.empty()) return false;
  for (std::uint32_t pattern = 0; pattern < part_of_pattern_.size(); ++pattern) {
    // Patterns of relations are passed over, as they supply nodes to filter by and no findings;
    // the rule may still need the cursor for them when this returns true.
    if (parts_[part_of_pattern_[pattern]].relation) continue;
    if (std::ranges::find(backtracking_, pattern, &BacktrackingPattern::pattern) == backtracking_.end())
      return false;
  }
  return true;
}

bool QueryRuleProgram::match_backtracking_at(TSNode node, Collector& collector,
                                             std::uint64_t& budget) const {
  // The pointer is a local copy, so clearing it when the collector stops does not reach the
  // caller.
  Collector* taking = &collector;
  return match_backtracking_at(node, {&taking, 1}, budget);
}

bool QueryRuleProgram::match_backtracking_at(TSNode node, std::span<Collector*> collectors,
                                             std::uint64_t& budget) const {
  for (const BacktrackingPattern& routed : backtracking_) {
    BacktrackingMatcher matcher(routed.item, budget);
    const bool going = matcher.match_at(node, [&](std::span<const TSQueryCapture> captures) {
      // The match only borrows the matcher's captures for this call; take copies those that a
      // finding keeps. The pattern index is the one in the combined query, by which take finds
      // predicates and part.
      TSQueryMatch match{0, static_cast<std::uint16_t>(routed.pattern),
                         static_cast<std::uint16_t>(captures.size()), captures.data()};
      bool any = false;
      for (Collector*& collector : collectors) {
        // A collector that refuses a match is cleared in the caller's span, so later patterns and
        // nodes skip it. Matching goes on while at least one is left.
        if (collector && !collector->take(match)) collector = nullptr;
        any = any || collector != nullptr;
      }
      return any;
    });
    // What is left is carried to the next pattern, and through the reference to the next node, so
    // one budget covers them all. Once it runs out, the collectors still taking matches are told
    // to stop.
    budget = matcher.remaining_budget();
    if (matcher.budget_exhausted())
      for (Collector* collector : collectors)
        if (collector) collector->stop_for_steps();
    if (!going) return false;
  }
  return true;
}

void QueryRuleProgram::match_backtracking(TSNode root, Collector& collector) const {
  if (backtracking_.empty()) return;
  struct Pass {
    const QueryRuleProgram& program;
    Collector& collector;
    std::uint64_t budget;
  };
  // The visit takes a plain function and a context pointer, so the state travels in this struct.
  // It lives on the stack for the whole visit, which makes the step limit one for the tree and not
  // one per node.
  Pass pass{*this, collector, collector.bounds().step_limit};
  qv_visit_nodes_of_kinds(
      root, backtracking_kinds_.data(),
      [](void* context, TSNode node) {
        auto& pass = *static_cast<Pass*>(context);
        return pass.program.match_backtracking_at(node, pass.collector, pass.budget);
      },
      &pass);
}

QueryRuleProgram::Collector::Collector(const QueryRuleProgram& program, std::string_view text,
                                       const QueryBounds& bounds)
    : program_(program), text_(text), bounds_(bounds), work_limit_(bounds.work_for(text.size())) {}

bool QueryRuleProgram::Collector::take(const TSQueryMatch& match) {
  if (stopped_) return false;
  // Counted before the predicates are asked, so rejected matches use up the limit too. With a
  // limit of 200 the 201st match stops the collector.
  if (++steps_ > bounds_.step_limit) {
    stop(concat("more than ", bounds_.step_limit, " matches"));
    return false;
  }
  if (!all_hold(program_.predicates_[match.pattern_index], match, text_)) return true;
  const Part& part = program_.parts_[program_.part_of_pattern_[match.pattern_index]];
  for (std::uint16_t i = 0; i < match.capture_count; ++i) {
    const TSQueryCapture& capture = match.captures[i];
    if (capture.index != part.capture) continue;
    // All queries of one relation add to the same set, which is why one of them matching is
    // enough.
    if (part.relation) {
      related_[static_cast<std::size_t>(*part.relation)].add(capture.node);
    } else if (auto [at, added] = seen_.try_emplace(
                   {capture.node.id, ts_node_start_byte(capture.node)}, candidates_.size());
               added) {
      // A node becomes a candidate once, and seen_ holds its index in candidates_. If matches with
      // 2 and then 4 captures find it, the message stays that of the first while the captures
      // become those of the second.
      candidates_.push_back({capture.node, program_.message_.render(match, text_), {},
                             {match.captures, match.captures + match.capture_count}, {}});
    } else if (match.capture_count > candidates_[at->second].captures.size()) {
      // A quantified capture can make several matches of one node; a fix
      // takes the captures of the fullest.
      candidates_[at->second].captures.assign(match.captures,
                                              match.captures + match.capture_count);
    }
  }
  return true;
}

bool QueryRuleProgram::Collector::spend(std::uint64_t steps) {
  if (stopped_) return false;
  // Asking whether the run was interrupted now and then keeps it cheap.
  constexpr std::uint64_t kAskEvery = 1 << 14;
  // Asks only when the total crosses a multiple of 16384: going from 16000 to 16500 changes the
  // quotient from 0 to 1 and asks, going on to 17000 does not.
  const bool ask = bounds_.interrupted && (work_ + steps) / kAskEvery != work_ / kAskEvery;
  work_ += steps;
  if (ask && bounds_.interrupted()) {
    stop("interrupted");
    // An interrupted run reports no findings, whereas running into the work limit below leaves the
    // candidates gathered so far in place.
    candidates_.clear();
    return false;
  }
  if (work_ > work_limit_) {
    stop_for_work();
    return false;
  }
  return true;
}

void QueryRuleProgram::Collector::take(TSNode node, PatternHit hit) {
  // The first hit at a node wins, under the same key as query matches. The captures of the query
  // are left empty, which makes finish take the bound spans of the hit instead.
  if (seen_.try_emplace({node.id, ts_node_start_byte(node)}, candidates_.size()).second)
    candidates_.push_back({node, std::move(hit.message), hit.related, {}, std::move(hit.captures)});
}

std::vector<CapturedSpan> QueryRuleProgram::Collector::spans_of(
    const std::vector<TSQueryCapture>& captures) const {
  std::vector<CapturedSpan> spans;
  for (const TSQueryCapture& capture : captures) {
    const std::string_view name = capture_name(program_.query(), capture.index);
    auto same = std::ranges::find(spans, name, &CapturedSpan::name);
    if (same == spans.end()) {
      spans.push_back({std::string(name), capture.node, capture.node});
    } else {
      // The two ends are widened separately, since captures need not come in text order: nodes at
      // bytes 10 to 12 and then 4 to 6 give the second as first and the first as last.
      if (ts_node_start_byte(capture.node) < ts_node_start_byte(same->first)) same->first = capture.node;
      if (ts_node_end_byte(capture.node) > ts_node_end_byte(same->last)) same->last = capture.node;
    }
  }
  return spans;
}

bool QueryRuleProgram::Collector::allowed(const Candidate& candidate) const {
  const TSNode node = candidate.node;
  const PatternRuleProgram* pattern = program_.pattern();
  // A relation holds when one of its queries or one of its patterns does.
  auto holds = [&](Relation relation, auto test) {
    const auto index = static_cast<std::size_t>(relation);
    const bool by_pattern = pattern && pattern->uses(index);
    if (!program_.uses_[index] && !by_pattern) return true;
    const bool negated = relation == Relation::not_inside || relation == Relation::not_has;
    // The pattern's own relation matched, which settles the matter: inside and has hold, their
    // negations fail, whatever the queries found.
    if (candidate.related[index]) return !negated;
    // Here the pattern's relation is unused or did not match. The queries decide if there are any;
    // without them a positive relation fails and a negated one holds.
    return program_.uses_[index] ? test(related_[index]) : negated;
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
  // One reason is reported, a stop of the collector before the others. The findings gathered are
  // still returned with it, so a caller has to read bound_hit to know that they may be incomplete.
  if (stopped_)
    outcome.bound_hit = stop_reason_;
  else if (match_limit_hit)
    outcome.bound_hit = concat("more than ", bounds_.match_limit, " matches in progress at once");
  else if (pattern_gave_up_)
    outcome.bound_hit = concat("a match of the pattern needed more than ", Matcher::kStepLimit,
                               " steps at one node");

  // Comes before the filtering, since allowed asks these sets about each candidate.
  for (NodeSpans& spans : related_) spans.seal();
  std::erase_if(candidates_, [&](const Candidate& c) { return !allowed(c); });
  // Candidates come in the order the pass and then backtracking found them, so they are put in
  // text order here. The sort is stable to keep those that start at one point in the order found.
  std::ranges::stable_sort(candidates_, [](const Candidate& a, const Candidate& b) {
    const TSPoint pa = ts_node_start_point(a.node), pb = ts_node_start_point(b.node);
    return pa.row != pb.row ? pa.row < pb.row : pa.column < pb.column;
  });
  for (Candidate& candidate : candidates_) {
    const TSPoint at = ts_node_start_point(candidate.node);
    outcome.findings.push_back(Violation{path_text, std::uint64_t{at.row} + 1,
                                         std::uint64_t{at.column} + 1, code,
                                         std::move(candidate.message)});
    // Added in step with the findings, so that the same index leads to a finding and to its node
    // and captures.
    outcome.matches.push_back({candidate.node, candidate.captures.empty()
                                                   ? std::move(candidate.bound)
                                                   : spans_of(candidate.captures)});
  }
  return outcome;
}

namespace {

// Tries a rule's pattern at the nodes of its root kinds.
class PatternVisitor final : public NodeVisitor {
 public:
  PatternVisitor(const QueryRuleProgram& program, std::string_view text,
                 QueryRuleProgram::Collector& collector)
      : program_(program), matcher_(text), collector_(collector) {}
  const std::uint8_t* kinds() const override { return program_.pattern_kinds(); }
  void visit(TSNode node) override {
    if (std::optional<PatternHit> hit = program_.pattern()->try_at(node, matcher_))
      collector_.take(node, std::move(*hit));
    // Asked after each node, hit or not. Giving up at one node does not end the pass; finish
    // mentions it if no other bound was hit.
    if (matcher_.take_gave_up()) collector_.pattern_gave_up();
  }

 private:
  const QueryRuleProgram& program_;
  Matcher matcher_;
  QueryRuleProgram::Collector& collector_;
};

}  // namespace

QueryRuleOutcome QueryRuleProgram::run(TSNode root, std::string_view text,
                                       const std::string& path_text, const std::string& code,
                                       const QueryBounds& bounds) const {
  QueryCursor cursor(bounds);
  Collector collector(*this, text, bounds);
  std::optional<PatternVisitor> visitor;
  if (pattern_) visitor.emplace(*this, text, collector);
  // The result tells whether the cursor ran into its limit of matches in progress. That differs
  // from step_limit, which counts the matches delivered to the collector.
  const bool limit_hit = run_match_pass(cursor.get(), query_.get(), starts_, root, collector,
                                        visitor ? &*visitor : nullptr);
  // Uses the same collector, so both passes share the match count and a node found by both stays
  // one candidate. finish has to come after it, when the relations have all their nodes.
  match_backtracking(root, collector);
  return collector.finish(path_text, code, limit_hit);
}

QueryCursor::QueryCursor(const QueryBounds& bounds) : cursor_(ts_query_cursor_new()) {
  ts_query_cursor_set_match_limit(cursor_.get(), bounds.match_limit);
}

}  // namespace qv
