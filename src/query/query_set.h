// The query rules of one check run, matched in one cursor pass per file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "query/match_pass.h"
#include "query/query_rule.h"

namespace qv {

// Every rule's query joined into one, so that a file's tree is walked once
// for all of them. What each rule gets is exactly what its own run would
// give: the matches of a pattern do not depend on the other patterns, and
// when the joint pass hits the match limit, whose losses could fall on any
// rule, or a rule hits its step bound, that rule runs again on its own.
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
  // A pattern of the joint query: whose it is, and its index in the
  // member's own query.
  struct PatternOwner {
    std::uint32_t member;
    std::uint32_t pattern;
  };

  std::vector<std::optional<QueryRuleOutcome>> run_alone(TSNode root, std::string_view text,
                                                         const std::string& path_text,
                                                         const std::vector<bool>& active) const;

  std::vector<Member> members_;
  QueryBounds bounds_;
  CompiledQuery joint_;  // empty when the members do not join (then each runs alone)
  MatchStarts joint_starts_;
  std::vector<PatternOwner> owners_;
  // By member: its capture id of each capture id of the joint query.
  std::vector<std::vector<std::uint32_t>> capture_ids_;
};

}  // namespace qv
