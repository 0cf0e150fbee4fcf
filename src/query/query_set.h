// The query rules of one check run, matched together over each file's tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "query/match_pass.h"
#include "query/owner_index.h"
#include "query/pattern_index.h"
#include "query/query_rule.h"

namespace qv {

// The rules' queries joined, so that a file's tree is walked once for all
// of them (twice when some rules' patterns may start at any node). What each
// rule gets is exactly what its own run would give: the matches of a pattern
// do not depend on the other patterns, and when a joint pass hits the match
// limit, whose losses could fall on any of its rules, or a rule hits its
// step bound, that rule runs again on its own.
class QuerySet {
 public:
  struct Member {
    const QueryRuleProgram* program;
    std::string code;
  };
  explicit QuerySet(std::vector<Member> members, QueryBounds bounds = {});

  // The outcome of each member (by index) for which `active` is true.
  std::vector<std::optional<QueryRuleOutcome>> run(TSNode root, std::string_view text,
                                                   const std::string& path_text,
                                                   const std::vector<bool>& active) const;

  // Rules that match some patterns by backtracking: one walk of the tree
  // visits the nodes where any of them can match, and tries there just the
  // rules whose patterns can. Rules alike but for their predicates form
  // one group, matched once for all.
  struct Backtracking {
    std::vector<std::uint8_t> kinds;  // QV_KIND_TABLE_SIZE entries; empty without such rules
    std::vector<std::vector<std::uint32_t>> groups;  // the members of each, in order
    std::vector<std::vector<std::uint32_t>> by_kind;  // by symbol: groups
    // Groups that can match at any kind, or at one outside the grammar's
    // symbols (the error symbol): tried wherever their own table says.
    std::vector<std::uint32_t> anywhere;
    bool empty() const { return kinds.empty(); }
  };

  // The rules of one joint pass: every query of the group as one query
  // (what the pass reads of them).
  struct Joint {
    std::shared_ptr<const TSQuery> query;  // shared with the process's other runs
    MatchStarts starts;
    // By pattern of the joint query: the rules it stands for, each with
    // the pattern's index in the rule's own query.
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> owners;
    // By pattern of the joint query with many rules: those rules indexed
    // by what their predicates require.
    std::vector<std::optional<OwnerIndex>> owner_index;
    // By rule, for the rules of the group: its capture id of each capture
    // id of the joint query.
    std::vector<std::vector<std::uint32_t>> capture_ids;
    // The pattern rules of the group, by where they can match.
    PatternIndex patterns;
    // Its rules matched by backtracking alone, tried in the pass's walk.
    Backtracking backtracking;
    // The kinds the pass's walk hands its visitors: those of `patterns`
    // and of `backtracking`; empty for none.
    std::vector<std::uint8_t> visits;
  };

 private:
  void group_backtracking();
  void add_backtracking(Backtracking& backtracking, const std::vector<std::uint32_t>& group);
  void set_visits(Joint& joint) const;

  static constexpr std::size_t kAlone = SIZE_MAX;  // a rule that joins no pass

  std::optional<Joint> join(const std::vector<std::uint32_t>& group) const;
  void index_owners(Joint& joint) const;
  void add_patterns(Joint& joint, const std::vector<std::uint32_t>& group) const;

  std::vector<Member> members_;
  QueryBounds bounds_;
  std::vector<Joint> joints_;
  std::vector<std::size_t> joint_of_;  // by rule: its index in joints_, or kAlone
  // The groups whose rules also find by the cursor: they are tried in a
  // walk of their own, after the joint passes, as each rule's own run does.
  Backtracking backtracking_;
};

}  // namespace qv
