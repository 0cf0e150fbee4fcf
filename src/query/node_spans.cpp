#include "query/node_spans.h"

#include <algorithm>

namespace qv {

namespace {

// Whether `inner` lies in `outer`'s subtree, found by descending from
// `outer` through the children whose ranges hold `inner`'s: the tree's own
// structure, which positions alone do not give for empty nodes (error
// recovery leaves them where a parent's range would not put them).
bool in_subtree(TSNode outer, TSNode inner) {
  const std::uint32_t start = ts_node_start_byte(inner), end = ts_node_end_byte(inner);
  TSTreeCursor cursor = ts_tree_cursor_new(outer);
  bool found = false;
  std::uint32_t depth = 0;
  bool descend = true;
  for (;;) {
    if (descend && ts_tree_cursor_goto_first_child(&cursor)) {
      ++depth;
    } else {
      while (depth > 0 && !ts_tree_cursor_goto_next_sibling(&cursor)) {
        ts_tree_cursor_goto_parent(&cursor);
        --depth;
      }
      if (depth == 0) break;
    }
    const TSNode node = ts_tree_cursor_current_node(&cursor);
    if (ts_node_eq(node, inner)) {
      found = true;
      break;
    }
    descend = ts_node_start_byte(node) <= start && ts_node_end_byte(node) >= end;
  }
  ts_tree_cursor_delete(&cursor);
  return found;
}

}  // namespace

bool is_ancestor(TSNode outer, TSNode inner) {
  const std::uint32_t outer_start = ts_node_start_byte(outer), outer_end = ts_node_end_byte(outer);
  const std::uint32_t inner_start = ts_node_start_byte(inner), inner_end = ts_node_end_byte(inner);
  if (ts_node_eq(outer, inner) || inner_start < outer_start || inner_end > outer_end) return false;
  // Nodes nest and siblings do not overlap, so a node that covers some of
  // `outer`'s bytes, and no others, lies below it ...
  const bool same_range = inner_start == outer_start && inner_end == outer_end;
  const bool empty = inner_start == inner_end || outer_start == outer_end;
  if (!same_range && !empty) return true;
  // ... while a node with the same range, or an empty one, which covers no
  // bytes at all, may as well be above it or beside it.
  return in_subtree(outer, inner);
}

void NodeSpans::add(TSNode node) {
  nodes_.push_back({ts_node_start_byte(node), ts_node_end_byte(node), node});
}

void NodeSpans::seal() {
  std::ranges::sort(nodes_, [](const Span& a, const Span& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  furthest_end_.clear();
  std::uint32_t furthest = 0;
  for (const Span& span : nodes_) furthest_end_.push_back(furthest = std::max(furthest, span.end));
}

bool NodeSpans::has_ancestor_of(TSNode node) const {
  const std::uint32_t start = ts_node_start_byte(node), end = ts_node_end_byte(node);
  // Candidates start at or before the node; scan them from the nearest,
  // and stop once none of the remaining ones reaches the node's end.
  auto candidates_end = std::ranges::upper_bound(nodes_, start, {}, &Span::start);
  for (auto i = candidates_end - nodes_.begin(); i-- > 0;) {
    if (furthest_end_[i] < end) return false;
    if (nodes_[i].end >= end && is_ancestor(nodes_[i].node, node)) return true;
  }
  return false;
}

bool NodeSpans::has_descendant_of(TSNode node) const {
  const std::uint32_t start = ts_node_start_byte(node), end = ts_node_end_byte(node);
  for (auto i = std::ranges::lower_bound(nodes_, start, {}, &Span::start);
       i != nodes_.end() && i->start <= end; ++i) {
    if (i->end <= end && is_ancestor(node, i->node)) return true;
  }
  return false;
}

}  // namespace qv
