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
  group_backtracking();
  for (Joint& joint : joints_) set_visits(joint);
}

void QuerySet::group_backtracking() {
  // Rules of the same text but for their predicates match by backtracking
  // alike: the same patterns, captures and kinds.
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
  for (const std::string& key : keys) {
    const std::vector<std::uint32_t>& group = alike[key];
    // A rule whose every finding comes by backtracking gets the same
    // findings whenever its matches come: its group is tried in its pass's
    // walk, which saves a walk of the tree.
    const bool in_pass = std::ranges::all_of(
        group, [&](std::uint32_t m) { return members_[m].program->finds_by_backtracking_only(); });
    add_backtracking(in_pass ? joints_[joint_of_[group.front()]].backtracking : backtracking_, group);
  }
}

void QuerySet::add_backtracking(Backtracking& backtracking, const std::vector<std::uint32_t>& group) {
  const auto index = static_cast<std::uint32_t>(backtracking.groups.size());
  backtracking.groups.push_back(group);
  const std::uint8_t* kinds = members_[group.front()].program->backtracking_kinds();
  const std::uint32_t symbols = ts_language_symbol_count(tree_sitter_python());
  if (backtracking.kinds.empty()) {
    backtracking.kinds.assign(QV_KIND_TABLE_SIZE, 0);
    backtracking.by_kind.resize(symbols);
  }
  const bool anywhere = std::any_of(kinds + symbols, kinds + QV_KIND_TABLE_SIZE,
                                    [](std::uint8_t marked) { return marked != 0; });
  if (anywhere) backtracking.anywhere.push_back(index);
  for (std::uint32_t kind = 0; kind < QV_KIND_TABLE_SIZE; ++kind) {
    if (!kinds[kind]) continue;
    backtracking.kinds[kind] = 1;
    if (!anywhere) backtracking.by_kind[kind].push_back(index);
  }
}

void QuerySet::set_visits(Joint& joint) const {
  const std::uint8_t* patterns = joint.patterns.empty() ? nullptr : joint.patterns.kinds();
  const std::uint8_t* backtracking =
      joint.backtracking.empty() ? nullptr : joint.backtracking.kinds.data();
  if (patterns || backtracking) {
    joint.visits.assign(QV_KIND_TABLE_SIZE, 0);
    for (std::size_t kind = 0; kind < QV_KIND_TABLE_SIZE; ++kind)
      joint.visits[kind] = (patterns && patterns[kind]) || (backtracking && backtracking[kind]);
  }
  joint.starts = MatchStarts(joint.query.get(), joint.visits.empty() ? nullptr : joint.visits.data());
}

void QuerySet::index_owners(Joint& joint) const {
  // Below a few rules, handing a match to each costs less than a lookup.
  constexpr std::size_t kIndexedFrom = 4;
  std::vector<const QueryRuleProgram*> programs;
  for (const Member& member : members_) programs.push_back(member.program);
  joint.owner_index.resize(joint.owners.size());
  for (std::size_t pattern = 0; pattern < joint.owners.size(); ++pattern)
    if (joint.owners[pattern].size() >= kIndexedFrom)
      joint.owner_index[pattern].emplace(joint.query.get(), joint.owners[pattern], programs);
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
  index_owners(joint);
  add_patterns(joint, group);
  return joint;
}

namespace {

// Hands each match of a joint pass to its rule's collector, numbered as the
// rule's own query numbers it.
class Dispatch final : public MatchSink {
 public:
  using Owner = std::pair<std::uint32_t, std::uint32_t>;  // rule, its own pattern
  Dispatch(const QuerySet::Joint& joint, const std::vector<bool>& active,
           std::vector<QueryRuleProgram::Collector>& collectors, const QueryBounds& bounds,
           std::string_view text)
      : joint_(joint), active_(active), collectors_(collectors), bounds_(bounds), text_(text),
        work_limit_(bounds.work_for(text.size())) {}

  bool take(const TSQueryMatch& match) override {
    const std::vector<Owner>& owners = joint_.owners[match.pattern_index];
    const std::optional<OwnerIndex>& index = joint_.owner_index[match.pattern_index];
    if (!index) {
      for (const Owner& owner : owners) hand(match, owner);
      return true;
    }
    index->select(match, text_, scratch_, positions_);
    for (std::uint32_t position : positions_) hand(match, owners[position]);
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
  // The match as the rule's own query numbers its pattern and captures.
  void hand(const TSQueryMatch& match, Owner owner) {
    const auto [member, pattern] = owner;
    if (!active_[member]) return;
    const std::vector<std::uint32_t>& ids = joint_.capture_ids[member];
    captures_.assign(match.captures, match.captures + match.capture_count);
    for (TSQueryCapture& capture : captures_) capture.index = ids[capture.index];
    TSQueryMatch own = match;
    own.pattern_index = static_cast<std::uint16_t>(pattern);
    own.captures = captures_.data();
    collectors_[member].take(own);
  }

  const QuerySet::Joint& joint_;
  const std::vector<bool>& active_;
  std::vector<QueryRuleProgram::Collector>& collectors_;
  std::vector<TSQueryCapture> captures_;
  const QueryBounds& bounds_;
  std::string_view text_;
  OwnerIndex::Scratch scratch_;
  std::vector<std::uint32_t> positions_;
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

// Tries the groups of rules matched by backtracking at the nodes where
// their patterns can match, handing what they find to their members'
// collectors; a group is dropped once none of its members takes more.
class BacktrackingDispatch final : public NodeVisitor {
 public:
  BacktrackingDispatch(const QuerySet::Member* members, const QuerySet::Backtracking& backtracking,
                       std::vector<QueryRuleProgram::Collector>& collectors,
                       const std::vector<bool>& taking)
      : members_(members), backtracking_(backtracking) {
    for (const std::vector<std::uint32_t>& group : backtracking.groups) {
      std::vector<QueryRuleProgram::Collector*>& takers = takers_.emplace_back();
      for (std::uint32_t m : group) takers.push_back(taking[m] ? &collectors[m] : nullptr);
      going_.push_back(std::ranges::any_of(takers, [](auto* taker) { return taker != nullptr; }));
      budgets_.push_back(collectors[group.front()].bounds().step_limit);
    }
  }

  const std::uint8_t* kinds() const override { return backtracking_.kinds.data(); }
  void visit(TSNode node) override {
    const TSSymbol kind = ts_node_symbol(node);
    if (kind < backtracking_.by_kind.size())
      for (std::uint32_t g : backtracking_.by_kind[kind]) try_group(g, node);
    for (std::uint32_t g : backtracking_.anywhere)
      if (program_of(g).backtracking_kinds()[kind]) try_group(g, node);
  }

 private:
  const QueryRuleProgram& program_of(std::uint32_t group) const {
    return *members_[backtracking_.groups[group].front()].program;
  }
  void try_group(std::uint32_t g, TSNode node) {
    if (going_[g]) going_[g] = program_of(g).match_backtracking_at(node, takers_[g], budgets_[g]);
  }

  const QuerySet::Member* members_;
  const QuerySet::Backtracking& backtracking_;
  // By group: the collectors of its members, null once they take no more.
  std::vector<std::vector<QueryRuleProgram::Collector*>> takers_;
  std::vector<bool> going_;  // by group: some member still takes matches
  std::vector<std::uint64_t> budgets_;  // by group: the matcher's steps left
};

// What a joint pass's walk hands each node of its visits to: the pattern
// rules and the rules matched by backtracking, each at the kinds of its own.
class PassVisitor final : public NodeVisitor {
 public:
  PassVisitor(const std::uint8_t* kinds, NodeVisitor* patterns, NodeVisitor* backtracking)
      : kinds_(kinds), patterns_(patterns), backtracking_(backtracking) {}

  const std::uint8_t* kinds() const override { return kinds_; }
  void visit(TSNode node) override {
    const TSSymbol kind = ts_node_symbol(node);
    if (patterns_ && patterns_->kinds()[kind]) patterns_->visit(node);
    if (backtracking_ && backtracking_->kinds()[kind]) backtracking_->visit(node);
  }

 private:
  const std::uint8_t* kinds_;
  NodeVisitor* patterns_;
  NodeVisitor* backtracking_;
};

void visit_nodes(TSNode root, NodeVisitor& visitor) {
  qv_visit_nodes_of_kinds(
      root, visitor.kinds(),
      [](void* context, TSNode node) {
        static_cast<NodeVisitor*>(context)->visit(node);
        return true;
      },
      &visitor);
}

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
    Dispatch dispatch(joint, active, collectors, bounds_, text);
    std::optional<PatternDispatch> patterns;
    if (!joint.patterns.empty()) patterns.emplace(members_.data(), joint.patterns, text, active, collectors);
    std::optional<BacktrackingDispatch> backtracking;
    if (!joint.backtracking.empty())
      backtracking.emplace(members_.data(), joint.backtracking, collectors, active);
    std::optional<PassVisitor> visitor;
    if (!joint.visits.empty())
      visitor.emplace(joint.visits.data(), patterns ? &*patterns : nullptr,
                      backtracking ? &*backtracking : nullptr);
    limit_hit[j] = run_match_pass(cursor.get(), joint.query.get(), joint.starts, root, dispatch,
                                  visitor ? &*visitor : nullptr);
  }

  // The other rules matched by backtracking, after the passes, as their own
  // runs match them. A rule whose joint pass hit the match limit runs again
  // on its own.
  if (!backtracking_.empty()) {
    std::vector<bool> taking(members_.size(), false);
    for (std::size_t m = 0; m < members_.size(); ++m)
      taking[m] = active[m] && joint_of_[m] != kAlone && !limit_hit[joint_of_[m]] &&
                  !collectors[m].stopped();
    BacktrackingDispatch backtracking(members_.data(), backtracking_, collectors, taking);
    visit_nodes(root, backtracking);
  }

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
