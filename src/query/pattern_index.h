// Which pattern rules to try at a node of a syntax tree: those with a
// pattern of the node's kind, less the rules whose every pattern begins
// with a leaf (a name, a keyword, a literal) that the node does not begin
// with. A set of rules that each look for a call of one name then costs
// one lookup per call, not one match per rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tree_sitter/api.h>

#include "pattern/pattern_rule.h"

namespace qv {

class PatternIndex {
 public:
  // Adds the rule numbered `member`, whose patterns can match at the kinds
  // marked in `kinds` (QV_KIND_TABLE_SIZE entries; every entry marked for
  // a pattern of any kind).
  void add(std::uint32_t member, const PatternRuleProgram& program, const std::uint8_t* kinds);
  bool empty() const { return kinds_.empty(); }
  // The kinds at which some rule can match (QV_KIND_TABLE_SIZE entries).
  const std::uint8_t* kinds() const { return kinds_.data(); }
  // The rules to try at `node` of the tree of `text`, ascending, each once;
  // `key` is a buffer for the lookups.
  void select(TSNode node, std::string_view text, std::string& key,
              std::vector<std::uint32_t>& members) const;

 private:
  void mark(TSSymbol kind);

  std::vector<std::uint8_t> kinds_;
  std::vector<std::vector<std::uint32_t>> unkeyed_by_kind_;  // by symbol
  // By symbol: the depths of the leading leaves of the rules of that kind.
  std::vector<std::vector<std::uint32_t>> leaf_depths_by_kind_;
  // By kind, depth, leaf kind and text: the rules to try.
  std::unordered_map<std::string, std::vector<std::uint32_t>> keyed_;
  std::vector<std::uint32_t> anywhere_;  // rules with a pattern of any kind
};

}  // namespace qv
