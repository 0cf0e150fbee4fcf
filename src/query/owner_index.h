// The rules that share one pattern of a joint query (see QuerySet), looked
// up by what their predicates require of a capture: a match goes to the
// rules whose #eq? or #any-of? its captured text meets, and to those
// without such a predicate, not to every rule of the pattern. Five hundred
// rules that each forbid a call of one name then cost one lookup per call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "query/query_rule.h"

namespace qv {

class OwnerIndex {
 public:
  using Owner = std::pair<std::uint32_t, std::uint32_t>;  // rule, its own pattern

  // Indexes `owners` (each with its program) of pattern `pattern` of the
  // joint query `joint`.
  OwnerIndex(const TSQuery* joint, const std::vector<Owner>& owners,
             const std::vector<const QueryRuleProgram*>& programs);

  // The positions in `owners` of the rules that `match` may concern, in no
  // particular order, each once; `key` is a buffer for the lookups.
  void select(const TSQueryMatch& match, std::string_view text, std::string& key,
              std::vector<std::uint32_t>& positions) const;

 private:
  struct ByText {
    std::uint32_t capture;  // of the joint query
    std::unordered_map<std::string, std::vector<std::uint32_t>> positions;
  };
  std::vector<std::uint32_t> always_;
  std::vector<ByText> by_text_;
};

}  // namespace qv
