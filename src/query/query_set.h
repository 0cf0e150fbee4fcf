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

 private:
  // The rules of one joint pass: every query of the group as one query.
  struct Joint {
    std::shared_ptr<const TSQuery> query;  // shared with the process's other runs
    MatchStarts starts;
    // By pattern of the joint query: the rules it stands for, each with
    // the pattern's index in the rule's own query.
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> owners;
    // By rule, for the rules of the group: its capture id of each capture
    // id of the joint query.
    std::vector<std::vector<std::uint32_t>> capture_ids;
    // The pattern rules of the group, by where they can match.
    PatternIndex patterns;
  };
  // The rules of the joint passes that match some patterns by
  // backtracking: one walk of the tree visits the nodes where any of them
  // can match, and tries there just the rules whose patterns can. Rules
  // alike but for their predicates form one group, matched once for all.
  struct Backtracking {
    std::vector<std::uint8_t> kinds;  // QV_KIND_TABLE_SIZE entries; empty without such rules
    std::vector<std::vector<std::uint32_t>> groups;  // the members of each, in order
    std::vector<std::vector<std::uint32_t>> by_kind;  // by symbol: groups
    // Groups that can match at any kind, or at one outside the grammar's
    // symbols (the error symbol): tried wherever their own table says.
    std::vector<std::uint32_t> anywhere;
  };
  void add_backtracking(const std::vector<std::uint32_t>& group);
  void match_backtracking(TSNode root, std::vector<QueryRuleProgram::Collector>& collectors,
                          const std::vector<bool>& taking) const;

  static constexpr std::size_t kAlone = SIZE_MAX;  // a rule that joins no pass

  std::optional<Joint> join(const std::vector<std::uint32_t>& group) const;
  void add_patterns(Joint& joint, const std::vector<std::uint32_t>& group) const;

  std::vector<Member> members_;
  QueryBounds bounds_;
  std::vector<Joint> joints_;
  std::vector<std::size_t> joint_of_;  // by rule: its index in joints_, or kAlone
  Backtracking backtracking_;
};

}  // namespace qv
