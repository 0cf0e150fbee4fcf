// Nodes recorded during a query pass, so that ancestry and descent can be
// decided afterwards without walking the tree again.
#pragma once

#include <cstdint>
#include <vector>

#include <tree_sitter/api.h>

namespace qv {

class NodeSpans {
 public:
  void add(TSNode node);
  bool empty() const { return nodes_.empty(); }
  // Sorts what was added; call once, after the last add.
  void seal();

  // Whether a recorded node is an ancestor of `node` (not `node` itself).
  bool has_ancestor_of(TSNode node) const;
  // Whether a recorded node is a descendant of `node` (not `node` itself).
  bool has_descendant_of(TSNode node) const;

 private:
  struct Span {
    std::uint32_t start;
    std::uint32_t end;
    TSNode node;
  };
  std::vector<Span> nodes_;                  // by start, then by end descending
  std::vector<std::uint32_t> furthest_end_;  // the largest end among nodes_[0..i]
};

// Whether `outer` is a proper ancestor of `inner`.
bool is_ancestor(TSNode outer, TSNode inner);

}  // namespace qv
