/*
 * Tests whether a node has an ancestor, child or descendant that matches a pattern. A relation is
 * compiled once into a pattern, a direction and a field id, and `holds` then walks up or down the
 * tree by direction. Both walks hand their candidates to `try_match` and stop at the first that
 * fits, so `bindings` gains that one match's captures or stays as it was.
 */
#include "pattern/relation.h"

#include <vector>

#include "concat.h"
#include "rules/syntax_tree.h"

namespace qv {
namespace {

// The ancestors of `node`, the root first and its parent last, found by one
// descent from the root (ts_node_parent would search from the root for
// each of them).
std::vector<TSNode> ancestors(TSNode node) {
  std::vector<TSNode> path;
  TSNode at = ts_tree_root_node(node.tree);
  // For the root itself the loop does not run and the path is empty.
  while (!ts_node_eq(at, node)) {
    path.push_back(at);
    const TSNode next = ts_node_child_with_descendant(at, node);
    // A broken descent drops the partial path, so the caller sees no ancestors rather than a wrong
    // parent.
    if (ts_node_is_null(next)) return {};
    at = next;
  }
  return path;
}

// The field in which `parent` holds its child `child`, or 0.
TSFieldId field_of_child(TSNode parent, TSNode child) {
  // The field belongs to the link between parent and child, so it is read from a cursor standing
  // on the child.
  Cursor cursor(parent);
  TSTreeCursor* c = cursor.get();
  if (!ts_tree_cursor_goto_first_child(c)) return 0;
  do {
    if (ts_node_eq(ts_tree_cursor_current_node(c), child)) return ts_tree_cursor_current_field_id(c);
  } while (ts_tree_cursor_goto_next_sibling(c));
  return 0;
}

}  // namespace

std::expected<RelationPattern, std::string> RelationPattern::compile(
    const RelationPatternSource& source, Direction direction, VariableNames& names) {
  RelationPattern relation;
  auto pattern = Pattern::compile(source.pattern, names);
  if (!pattern) return std::unexpected(pattern_fault("pattern", pattern.error()));
  relation.pattern_ = std::move(*pattern);
  relation.direction_ = direction;
  relation.stop_by_end_ = source.stop_by_end;
  if (!source.field.empty()) {
    relation.field_ = ts_language_field_id_for_name(
        tree_sitter_python(), source.field.data(), static_cast<std::uint32_t>(source.field.size()));
    // Id 0 means "any field" in `field_`, so an unknown name must fail here or it would lift the
    // restriction.
    if (relation.field_ == 0) return std::unexpected(concat("field: unknown field \"", source.field, "\""));
  }
  return relation;
}

bool RelationPattern::holds(TSNode node, Matcher& matcher, Bindings& bindings) const {
  return direction_ == Direction::inside ? holds_inside(node, matcher, bindings)
                                         : holds_has(node, matcher, bindings);
}

bool RelationPattern::try_match(TSNode candidate, Matcher& matcher, Bindings& bindings) const {
  const std::optional<TSSymbol> kind = pattern_.root_kind();
  if (kind && ts_node_symbol(candidate) != *kind) return false;
  // Matching works on a copy, so that a failed attempt leaves no bindings behind for the next
  // candidate.
  Bindings attempt = bindings;
  if (!matcher.match(pattern_, candidate, attempt)) return false;
  bindings = std::move(attempt);
  return true;
}

bool RelationPattern::holds_inside(TSNode node, Matcher& matcher, Bindings& bindings) const {
  const std::vector<TSNode> path = ancestors(node);
  // From the parent outwards; each with its child on the way to `node`.
  for (std::size_t i = path.size(); i-- > 0;) {
    // With a path of [root, a, b], b is paired with `node`, a with b, and the root with a.
    const TSNode child = i + 1 < path.size() ? path[i + 1] : node;
    if ((field_ == 0 || field_of_child(path[i], child) == field_) &&
        try_match(path[i], matcher, bindings))
      return true;
    if (!stop_by_end_) break;
  }
  return false;
}

// The field restricts only the direct child; a descendant found beneath that child may be in any
// field.
bool RelationPattern::holds_has(TSNode node, Matcher& matcher, Bindings& bindings) const {
  Cursor cursor(node);
  TSTreeCursor* c = cursor.get();
  if (!ts_tree_cursor_goto_first_child(c)) return false;
  do {
    const TSNode child = ts_tree_cursor_current_node(c);
    if (field_ != 0 && ts_tree_cursor_current_field_id(c) != field_) continue;
    if (!stop_by_end_) {
      if (try_match(child, matcher, bindings)) return true;
      continue;
    }
    bool found = false;
    walk_preorder(child, [&](TSNode part, TSNode) {
      // Once a part has matched, later parts are turned down untried, so they cannot rebind the
      // captures.
      if (found) return false;
      found = try_match(part, matcher, bindings);
      return !found;
    });
    if (found) return true;
  } while (ts_tree_cursor_goto_next_sibling(c));
  return false;
}

}  // namespace qv
