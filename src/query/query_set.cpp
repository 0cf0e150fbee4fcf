#include "query/query_set.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>

#include "concat.h"
#include "query/compiled_query.h"
#include "query/runtime_internals.h"
#include "query/shared_query.h"
#include "rules/syntax_tree.h"

namespace qv {

QuerySet::QuerySet(std::vector<Member> members, QueryBounds bounds)
    : members_(std::move(members)), bounds_(bounds), joint_of_(members_.size(), kAlone) {
  // Rules whose matches start at nodes of known kinds join one pass, which
  // visits just those nodes; the others join a pass that walks every node,
  // so that one of them does not make the first pass walk everything.
  std::array<std::vector<std::uint32_t>, 2> groups;
  for (std::uint32_t m = 0; m < members_.size(); ++m)
    groups[members_[m].program->starts().known() ? 0 : 1].push_back(m);
  for (const std::vector<std::uint32_t>& group : groups) {
    if (group.empty()) continue;
    if (std::optional<Joint> joint = join(group)) {
      for (std::uint32_t m : group) joint_of_[m] = joints_.size();
      joints_.push_back(std::move(*joint));
    }
  }
  std::unordered_map<std::string, std::vector<std::uint32_t>> alike;
  std::vector<std::string> keys;  // in order of first appearance
  for (std::uint32_t m = 0; m < members_.size(); ++m) {
    const QueryRuleProgram& program = *members_[m].program;
    if (joint_of_[m] == kAlone || !program.backtracking_kinds()) continue;
    std::string key = without_predicates(program.source());
    for (std::uint32_t pattern : program.backtracking_patterns()) key += concat(" ", pattern);
    auto [at, added] = alike.try_emplace(key);
    if (added) keys.push_back(std::move(key));
    at->second.push_back(m);
  }
  for (const std::string& key : keys) add_backtracking(alike[key]);
}

void QuerySet::add_backtracking(const std::vector<std::uint32_t>& group) {
  const auto index = static_cast<std::uint32_t>(backtracking_.groups.size());
  backtracking_.groups.push_back(group);
  const std::uint8_t* kinds = members_[group.front()].program->backtracking_kinds();
  const std::uint32_t symbols = ts_language_symbol_count(tree_sitter_python());
  if (backtracking_.kinds.empty()) {
    backtracking_.kinds.assign(QV_KIND_TABLE_SIZE, 0);
    backtracking_.by_kind.resize(symbols);
  }
  const bool anywhere = std::any_of(kinds + symbols, kinds + QV_KIND_TABLE_SIZE,
                                    [](std::uint8_t marked) { return marked != 0; });
  if (anywhere) backtracking_.anywhere.push_back(index);
  for (std::uint32_t kind = 0; kind < QV_KIND_TABLE_SIZE; ++kind) {
    if (!kinds[kind]) continue;
    backtracking_.kinds[kind] = 1;
    if (!anywhere) backtracking_.by_kind[kind].push_back(index);
  }
}

void QuerySet::match_backtracking(TSNode root,
                                  std::vector<QueryRuleProgram::Collector>& collectors,
                                  const std::vector<bool>& taking) const {
  if (backtracking_.kinds.empty()) return;
  struct Walk {
    const QuerySet& set;
    // By group: the collectors of its members, null once they take no more.
    std::vector<std::vector<QueryRuleProgram::Collector*>> takers;
    std::vector<bool> going;  // by group: some member still takes matches
    std::vector<std::uint64_t> budgets;  // by group: the matcher's steps left
    void try_group(std::uint32_t g, TSNode node) {
      if (!going[g]) return;
      const QueryRuleProgram& program = *set.members_[set.backtracking_.groups[g].front()].program;
      going[g] = program.match_backtracking_at(node, takers[g], budgets[g]);
    }
    bool visit(TSNode node) {
      const TSSymbol kind = ts_node_symbol(node);
      if (kind < set.backtracking_.by_kind.size())
        for (std::uint32_t g : set.backtracking_.by_kind[kind]) try_group(g, node);
      for (std::uint32_t g : set.backtracking_.anywhere) {
        const std::uint32_t first = set.backtracking_.groups[g].front();
        if (set.members_[first].program->backtracking_kinds()[kind]) try_group(g, node);
      }
      return true;
    }
  };
  Walk walk{*this, {}, {}, {}};
  for (const std::vector<std::uint32_t>& group : backtracking_.groups) {
    std::vector<QueryRuleProgram::Collector*>& takers = walk.takers.emplace_back();
    for (std::uint32_t m : group) takers.push_back(taking[m] ? &collectors[m] : nullptr);
    walk.going.push_back(std::ranges::any_of(takers, [](auto* taker) { return taker != nullptr; }));
    walk.budgets.push_back(collectors[group.front()].bounds().step_limit);
  }
  qv_visit_nodes_of_kinds(
      root, backtracking_.kinds.data(),
      [](void* context, TSNode node) { return static_cast<Walk*>(context)->visit(node); }, &walk);
}

void QuerySet::add_patterns(Joint& joint, const std::vector<std::uint32_t>& group) const {
  for (std::uint32_t m : group) {
    const QueryRuleProgram& program = *members_[m].program;
    if (const std::uint8_t* kinds = program.pattern_kinds())
      joint.patterns.add(m, *program.pattern(), kinds);
  }
}

std::optional<QuerySet::Joint> QuerySet::join(const std::vector<std::uint32_t>& group) const {
  Joint joint;
  std::string source;
  // What a rule matches by backtracking, the joint pass leaves to it.
  std::vector<std::uint32_t> disabled;
  // Rules that differ only in their predicates (a set of calls each
  // forbidding one name, say) share one pattern of the joint query, whose
  // match each of them takes and judges by its own predicates: the cursor
  // then carries one match in progress where it would carry one per rule.
  // A rule's own patterns keep their order in the joint query.
  std::unordered_map<std::string, std::uint32_t> joint_pattern_of;
  for (std::uint32_t m : group) {
    const QueryRuleProgram& program = *members_[m].program;
    const std::vector<std::uint32_t> backtracking = program.backtracking_patterns();
    std::optional<std::uint32_t> previous;
    for (std::uint32_t p = 0; p < ts_query_pattern_count(program.query()); ++p) {
      const std::uint32_t start = ts_query_start_byte_for_pattern(program.query(), p);
      const std::uint32_t end = ts_query_end_byte_for_pattern(program.query(), p);
      const bool by_backtracking = std::ranges::find(backtracking, p) != backtracking.end();
      std::string key = without_predicates(std::string_view(program.source()).substr(start, end - start));
      key.push_back(by_backtracking ? '1' : '0');
      auto [at, added] = joint_pattern_of.try_emplace(std::move(key), joint.owners.size());
      if (!added && previous && at->second <= *previous) {
        at->second = static_cast<std::uint32_t>(joint.owners.size());
        added = true;
      }
      if (added) {
        joint.owners.emplace_back();
        source.append(at->first, 0, at->first.size() - 1).push_back('\n');
        if (by_backtracking) disabled.push_back(at->second);
      }
      joint.owners[at->second].push_back({m, p});
      previous = at->second;
    }
  }
  joint.query = shared_query(source, disabled);
  if (!joint.query || ts_query_pattern_count(joint.query.get()) != joint.owners.size())
    return std::nullopt;
  const TSQuery* query = joint.query.get();
  const std::uint32_t capture_count = ts_query_capture_count(query);
  joint.capture_ids.resize(members_.size());
  for (std::uint32_t m : group) {
    std::vector<std::uint32_t>& ids = joint.capture_ids[m];
    ids.resize(capture_count, 0);
    for (std::uint32_t id = 0; id < capture_count; ++id)
      ids[id] = find_capture(members_[m].program->query(), capture_name(query, id)).value_or(0);
  }
  add_patterns(joint, group);
  joint.starts = MatchStarts(query, joint.patterns.empty() ? nullptr : joint.patterns.kinds());
  return joint;
}

namespace {

// Hands each match of a joint pass to its rule's collector, numbered as the
// rule's own query numbers it.
class Dispatch final : public MatchSink {
 public:
  using Owner = std::pair<std::uint32_t, std::uint32_t>;  // rule, its own pattern
  Dispatch(const std::vector<std::vector<Owner>>& owners,
           const std::vector<std::vector<std::uint32_t>>& capture_ids,
           const std::vector<bool>& active, std::vector<QueryRuleProgram::Collector>& collectors,
           const QueryBounds& bounds, std::size_t text_bytes)
      : owners_(owners), capture_ids_(capture_ids), active_(active), collectors_(collectors),
        bounds_(bounds), work_limit_(bounds.work_for(text_bytes)) {}

  bool take(const TSQueryMatch& match) override {
    for (const auto [member, pattern] : owners_[match.pattern_index]) {
      if (!active_[member]) continue;
      const std::vector<std::uint32_t>& ids = capture_ids_[member];
      captures_.assign(match.captures, match.captures + match.capture_count);
      for (TSQueryCapture& capture : captures_) capture.index = ids[capture.index];
      TSQueryMatch own = match;
      own.pattern_index = static_cast<std::uint16_t>(pattern);
      own.captures = captures_.data();
      collectors_[member].take(own);
    }
    return true;
  }

  // The joint pass is bounded as one rule's would be; past the bound, its
  // rules run again on their own, each with its bound, as for the match limit.
  bool spend(std::uint64_t steps) override {
    work_ += steps;
    if (work_ <= work_limit_ && !asked_to_end(steps)) return true;
    for (std::size_t member = 0; member < collectors_.size(); ++member)
      if (active_[member]) collectors_[member].stop_for_work();
    return false;
  }

 private:
  const std::vector<std::vector<Owner>>& owners_;
  const std::vector<std::vector<std::uint32_t>>& capture_ids_;
  const std::vector<bool>& active_;
  std::vector<QueryRuleProgram::Collector>& collectors_;
  std::vector<TSQueryCapture> captures_;
  const QueryBounds& bounds_;
  std::uint64_t work_limit_;
  std::uint64_t work_ = 0;

  bool asked_to_end(std::uint64_t steps) {
    constexpr std::uint64_t kAskEvery = 1 << 14;
    return bounds_.interrupted && (work_ - steps) / kAskEvery != work_ / kAskEvery &&
           bounds_.interrupted();
  }
};

// Tries the pattern rules of a joint pass at the nodes of their root kinds,
// handing what they find to their rules' collectors.
class PatternDispatch final : public NodeVisitor {
 public:
  PatternDispatch(const QuerySet::Member* members, const PatternIndex& index, std::string_view text,
                  const std::vector<bool>& active, std::vector<QueryRuleProgram::Collector>& collectors)
      : members_(members), index_(index), text_(text), matcher_(text), active_(active),
        collectors_(collectors) {}

  const std::uint8_t* kinds() const override { return index_.kinds(); }
  void visit(TSNode node) override {
    index_.select(node, text_, key_, selected_);
    for (std::uint32_t m : selected_) try_rule(m, node);
  }

 private:
  void try_rule(std::uint32_t m, TSNode node) {
    if (!active_[m]) return;
    if (std::optional<PatternHit> hit = members_[m].program->pattern()->try_at(node, matcher_))
      collectors_[m].take(node, std::move(*hit));
    if (matcher_.take_gave_up()) collectors_[m].pattern_gave_up();
  }

  const QuerySet::Member* members_;
  const PatternIndex& index_;
  std::string_view text_;
  Matcher matcher_;
  const std::vector<bool>& active_;
  std::vector<QueryRuleProgram::Collector>& collectors_;
  std::string key_;
  std::vector<std::uint32_t> selected_;
};

}  // namespace

std::vector<std::optional<QueryRuleOutcome>> QuerySet::run(TSNode root, std::string_view text,
                                                           const std::string& path_text,
                                                           const std::vector<bool>& active) const {
  std::vector<QueryRuleProgram::Collector> collectors;
  collectors.reserve(members_.size());
  for (const Member& member : members_) collectors.emplace_back(*member.program, text, bounds_);

  std::vector<bool> limit_hit(joints_.size(), false);
  QueryCursor cursor(bounds_);
  for (std::size_t j = 0; j < joints_.size(); ++j) {
    const Joint& joint = joints_[j];
    Dispatch dispatch(joint.owners, joint.capture_ids, active, collectors, bounds_, text.size());
    std::optional<PatternDispatch> patterns;
    if (!joint.patterns.empty()) patterns.emplace(members_.data(), joint.patterns, text, active, collectors);
    limit_hit[j] = run_match_pass(cursor.get(), joint.query.get(), joint.starts, root, dispatch,
                                  patterns ? &*patterns : nullptr);
  }

  // A rule whose joint pass hit the match limit runs again on its own.
  std::vector<bool> taking(members_.size(), false);
  for (std::size_t m = 0; m < members_.size(); ++m)
    taking[m] = active[m] && joint_of_[m] != kAlone && !limit_hit[joint_of_[m]] &&
                !collectors[m].stopped();
  match_backtracking(root, collectors, taking);

  std::vector<std::optional<QueryRuleOutcome>> outcomes(members_.size());
  for (std::size_t m = 0; m < members_.size(); ++m) {
    if (!active[m]) continue;
    const Member& member = members_[m];
    const bool alone = joint_of_[m] == kAlone || limit_hit[joint_of_[m]] || collectors[m].stopped();
    outcomes[m] = alone ? member.program->run(root, text, path_text, member.code, bounds_)
                        : collectors[m].finish(path_text, member.code, false);
  }
  return outcomes;
}

}  // namespace qv
