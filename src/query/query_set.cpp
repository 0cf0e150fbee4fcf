#include "query/query_set.h"

#include "query/compiled_query.h"

namespace qv {

QuerySet::QuerySet(std::vector<Member> members, QueryBounds bounds)
    : members_(std::move(members)), bounds_(bounds) {
  std::string source;
  for (std::uint32_t m = 0; m < members_.size(); ++m) {
    const TSQuery* own = members_[m].program->query();
    for (std::uint32_t p = 0; p < ts_query_pattern_count(own); ++p) owners_.push_back({m, p});
    source.append(members_[m].program->source()).push_back('\n');
  }
  auto joint = compile_query(source);
  if (!joint || ts_query_pattern_count(joint->get()) != owners_.size()) return;
  const std::uint32_t capture_count = ts_query_capture_count(joint->get());
  for (const Member& member : members_) {
    std::vector<std::uint32_t>& ids = capture_ids_.emplace_back(capture_count, 0);
    for (std::uint32_t id = 0; id < capture_count; ++id)
      ids[id] = find_capture(member.program->query(), capture_name(joint->get(), id)).value_or(0);
  }
  joint_ = std::move(*joint);
  joint_starts_ = MatchStarts(joint_.get());
}

std::vector<std::optional<QueryRuleOutcome>> QuerySet::run(TSNode root, std::string_view text,
                                                           const std::string& path_text,
                                                           const std::vector<bool>& active) const {
  if (!joint_) return run_alone(root, text, path_text, active);
  std::vector<QueryRuleProgram::Collector> collectors;
  collectors.reserve(members_.size());
  for (const Member& member : members_) collectors.emplace_back(*member.program, text, bounds_);

  // Hands each match to its member's collector, numbered as the member's
  // own query numbers it.
  struct Dispatch final : MatchSink {
    const QuerySet& set;
    const std::vector<bool>& active;
    std::vector<QueryRuleProgram::Collector>& collectors;
    std::vector<TSQueryCapture> captures;

    Dispatch(const QuerySet& set, const std::vector<bool>& active,
             std::vector<QueryRuleProgram::Collector>& collectors)
        : set(set), active(active), collectors(collectors) {}

    bool take(const TSQueryMatch& match) override {
      const PatternOwner owner = set.owners_[match.pattern_index];
      if (!active[owner.member]) return true;
      const std::vector<std::uint32_t>& ids = set.capture_ids_[owner.member];
      captures.assign(match.captures, match.captures + match.capture_count);
      for (TSQueryCapture& capture : captures) capture.index = ids[capture.index];
      TSQueryMatch own = match;
      own.pattern_index = static_cast<std::uint16_t>(owner.pattern);
      own.captures = captures.data();
      collectors[owner.member].take(own);
      return true;
    }
  } dispatch(*this, active, collectors);

  QueryCursor cursor(bounds_);
  const bool limit_hit = run_match_pass(cursor.get(), joint_.get(), joint_starts_, root, dispatch);

  std::vector<std::optional<QueryRuleOutcome>> outcomes(members_.size());
  for (std::size_t m = 0; m < members_.size(); ++m) {
    if (!active[m]) continue;
    const Member& member = members_[m];
    outcomes[m] = limit_hit || collectors[m].stopped()
                      ? member.program->run(root, text, path_text, member.code, bounds_)
                      : collectors[m].finish(path_text, member.code, false);
  }
  return outcomes;
}

std::vector<std::optional<QueryRuleOutcome>> QuerySet::run_alone(
    TSNode root, std::string_view text, const std::string& path_text,
    const std::vector<bool>& active) const {
  std::vector<std::optional<QueryRuleOutcome>> outcomes(members_.size());
  for (std::size_t m = 0; m < members_.size(); ++m)
    if (active[m])
      outcomes[m] = members_[m].program->run(root, text, path_text, members_[m].code, bounds_);
  return outcomes;
}

}  // namespace qv
