#include "rules/first_syntax_error.h"

namespace qv {

std::optional<TSNode> first_syntax_error(TSNode root) {
  if (!ts_node_has_error(root)) return std::nullopt;
  if (ts_node_is_error(root) || ts_node_is_missing(root)) return root;
  // Follow the first child that holds an error down to the error itself.
  TSNode node = root;
  for (;;) {
    const uint32_t count = ts_node_child_count(node);
    TSNode holder{};
    for (uint32_t i = 0; i < count; ++i) {
      const TSNode child = ts_node_child(node, i);
      if (ts_node_is_error(child) || ts_node_is_missing(child)) return child;
      if (ts_node_has_error(child)) {
        holder = child;
        break;
      }
    }
    // An error flag with no child to account for it: the node itself.
    if (ts_node_is_null(holder)) return node;
    node = holder;
  }
}

}  // namespace qv
