// The rules that share one pattern of a joint query (see QuerySet), looked
// up by what their predicates require of a capture: a match goes to the
// rules whose #eq?, #any-of? or #match? its captured text meets, and to
// those without such a predicate, not to every rule of the pattern. Five
// hundred rules that each forbid a call of one name then cost one lookup
// per call, and a hundred that each forbid a form of name one search of
// their regular expressions as one set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <re2/set.h>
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

  // Buffers for the lookups.
  struct Scratch {
    std::string key;
    std::vector<int> found;
  };
  // The positions in `owners` of the rules that `match` may concern, in no
  // particular order, each once.
  void select(const TSQueryMatch& match, std::string_view text, Scratch& scratch,
              std::vector<std::uint32_t>& positions) const;

 private:
  struct ByText {
    std::uint32_t capture;  // of the joint query
    std::unordered_map<std::string, std::vector<std::uint32_t>> positions;
  };
  struct ByMatch {
    std::uint32_t capture;  // of the joint query
    std::unique_ptr<re2::RE2::Set> regexes;
    std::vector<std::uint32_t> positions;  // by regex of the set
  };
  void add_by_match(std::uint32_t capture, const re2::RE2& regex, std::uint32_t position);
  void compile_by_match();

  std::vector<std::uint32_t> always_;
  std::vector<ByText> by_text_;
  std::vector<ByMatch> by_match_;
};

}  // namespace qv
