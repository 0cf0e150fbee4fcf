#include "query/query_set.h"

#include <array>

#include "query/compiled_query.h"
#include "query/runtime_internals.h"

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
}

std::optional<QuerySet::Joint> QuerySet::join(const std::vector<std::uint32_t>& group) const {
  Joint joint;
  std::string source;
  for (std::uint32_t m : group) {
    const TSQuery* own = members_[m].program->query();
    for (std::uint32_t p = 0; p < ts_query_pattern_count(own); ++p) joint.owners.push_back({m, p});
    source.append(members_[m].program->source()).push_back('\n');
  }
  auto query = compile_query(source);
  if (!query || ts_query_pattern_count(query->get()) != joint.owners.size()) return std::nullopt;
  const std::uint32_t capture_count = ts_query_capture_count(query->get());
  joint.capture_ids.resize(members_.size());
  for (std::uint32_t m : group) {
    std::vector<std::uint32_t>& ids = joint.capture_ids[m];
    ids.resize(capture_count, 0);
    for (std::uint32_t id = 0; id < capture_count; ++id)
      ids[id] = find_capture(members_[m].program->query(), capture_name(query->get(), id)).value_or(0);
  }
  joint.query = std::move(*query);
  joint.starts = MatchStarts(joint.query.get());
  // What a rule matches by backtracking, the joint pass leaves to it.
  std::uint32_t first_pattern = 0;
  for (std::uint32_t m : group) {
    const QueryRuleProgram& program = *members_[m].program;
    for (std::uint32_t p : program.backtracking_patterns())
      qv_query_disable_pattern(joint.query.get(), first_pattern + p);
    first_pattern += ts_query_pattern_count(program.query());
  }
  return joint;
}

namespace {

// Hands each match of a joint pass to its rule's collector, numbered as the
// rule's own query numbers it.
class Dispatch final : public MatchSink {
 public:
  using Owner = std::pair<std::uint32_t, std::uint32_t>;  // rule, its own pattern
  Dispatch(const std::vector<Owner>& owners, const std::vector<std::vector<std::uint32_t>>& capture_ids,
           const std::vector<bool>& active, std::vector<QueryRuleProgram::Collector>& collectors)
      : owners_(owners), capture_ids_(capture_ids), active_(active), collectors_(collectors) {}

  bool take(const TSQueryMatch& match) override {
    const auto [member, pattern] = owners_[match.pattern_index];
    if (!active_[member]) return true;
    const std::vector<std::uint32_t>& ids = capture_ids_[member];
    captures_.assign(match.captures, match.captures + match.capture_count);
    for (TSQueryCapture& capture : captures_) capture.index = ids[capture.index];
    TSQueryMatch own = match;
    own.pattern_index = static_cast<std::uint16_t>(pattern);
    own.captures = captures_.data();
    collectors_[member].take(own);
    return true;
  }

 private:
  const std::vector<Owner>& owners_;
  const std::vector<std::vector<std::uint32_t>>& capture_ids_;
  const std::vector<bool>& active_;
  std::vector<QueryRuleProgram::Collector>& collectors_;
  std::vector<TSQueryCapture> captures_;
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
    Dispatch dispatch(joint.owners, joint.capture_ids, active, collectors);
    limit_hit[j] = run_match_pass(cursor.get(), joint.query.get(), joint.starts, root, dispatch);
  }

  std::vector<std::optional<QueryRuleOutcome>> outcomes(members_.size());
  for (std::size_t m = 0; m < members_.size(); ++m) {
    if (!active[m]) continue;
    const Member& member = members_[m];
    if (joint_of_[m] != kAlone) member.program->match_backtracking(root, collectors[m]);
    const bool alone = joint_of_[m] == kAlone || limit_hit[joint_of_[m]] || collectors[m].stopped();
    outcomes[m] = alone ? member.program->run(root, text, path_text, member.code, bounds_)
                        : collectors[m].finish(path_text, member.code, false);
  }
  return outcomes;
}

}  // namespace qv
