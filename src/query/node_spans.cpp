#include "query/node_spans.h"

#include <algorithm>

namespace qv {

bool is_ancestor(TSNode outer, TSNode inner) {
  const std::uint32_t outer_start = ts_node_start_byte(outer), outer_end = ts_node_end_byte(outer);
  const std::uint32_t inner_start = ts_node_start_byte(inner), inner_end = ts_node_end_byte(inner);
  if (ts_node_eq(outer, inner) || inner_start < outer_start || inner_end > outer_end) return false;
  // Nodes nest and siblings do not overlap, so a node that covers some of
  // `outer`'s bytes, and no others, lies below it ...
  const bool same_range = inner_start == outer_start && inner_end == outer_end;
  if (!same_range && inner_start < outer_end && inner_end > outer_start) return true;
  // ... while a node with the same range, or an empty one at an edge, may
  // as well be above it or beside it. Those rare cases climb from `inner`.
  for (TSNode node = ts_node_parent(inner); !ts_node_is_null(node); node = ts_node_parent(node)) {
    if (ts_node_eq(node, outer)) return true;
    if (ts_node_start_byte(node) < outer_start || ts_node_end_byte(node) > outer_end) return false;
  }
  return false;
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
