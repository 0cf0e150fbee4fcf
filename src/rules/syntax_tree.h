// Owning handles for the parser and the syntax trees the built-in rules walk,
// and the walk itself.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <tree_sitter/api.h>

extern "C" const TSLanguage* tree_sitter_python();

namespace qv {

struct TreeDeleter {
  void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};
using Tree = std::unique_ptr<TSTree, TreeDeleter>;

// Parses `text` as Python; empty when the runtime refuses the grammar or
// returns no tree.
std::optional<Tree> parse_python(std::string_view text);

inline std::string_view node_kind(TSNode node) { return ts_node_type(node); }

// The source bytes a node spans.
inline std::string_view node_text(TSNode node, std::string_view text) {
  const uint32_t start = ts_node_start_byte(node);
  const uint32_t end = ts_node_end_byte(node);
  if (start > end || end > text.size()) return {};
  return text.substr(start, end - start);
}

// A tree cursor that frees itself.
class Cursor {
 public:
  explicit Cursor(TSNode root) : cursor_(ts_tree_cursor_new(root)) {}
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  ~Cursor() { ts_tree_cursor_delete(&cursor_); }
  TSTreeCursor* get() { return &cursor_; }

 private:
  TSTreeCursor cursor_;
};

// Visits `root` and every node below it in pre-order: a node before its
// children, children from first to last, named nodes and anonymous tokens
// alike. `visit(node)` returns whether to descend into the node's children.
// One cursor and no recursion, so the depth of the tree costs no C stack.
template <class Visit>
void walk_preorder(TSNode root, Visit&& visit) {
  Cursor cursor(root);
  TSTreeCursor* c = cursor.get();
  for (;;) {
    if (visit(ts_tree_cursor_current_node(c)) && ts_tree_cursor_goto_first_child(c)) continue;
    // Done with this subtree: move on to the next sibling of the nearest
    // node that has one. The cursor never leaves `root`.
    while (!ts_tree_cursor_goto_next_sibling(c)) {
      if (!ts_tree_cursor_goto_parent(c)) return;
    }
  }
}

}  // namespace qv
