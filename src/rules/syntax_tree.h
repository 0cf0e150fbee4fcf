// Owning handles for the parser and the syntax trees the built-in rules walk,
// and the walk itself.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

extern "C" const TSLanguage* tree_sitter_python();

namespace qv {

struct TreeDeleter {
  void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};
using Tree = std::unique_ptr<TSTree, TreeDeleter>;

// A parser for Python source, reusable for any number of texts one after
// the other (not concurrently).
class PythonParser {
 public:
  PythonParser();
  // Empty when the runtime refuses the grammar or returns no tree.
  std::optional<Tree> parse(std::string_view text);

 private:
  struct Deleter {
    void operator()(TSParser* parser) const { ts_parser_delete(parser); }
  };
  std::unique_ptr<TSParser, Deleter> parser_;
  bool language_accepted_ = false;
};

// Parses `text` as Python with a parser of its own.
std::optional<Tree> parse_python(std::string_view text);

inline std::string_view node_kind(TSNode node) { return ts_node_type(node); }

// One or more node kinds of the Python grammar, tested by symbol rather than
// by comparing names: the same answer as comparing ts_node_type with each
// name, without string comparisons per node.
class NodeKind {
 public:
  explicit NodeKind(std::string_view name) : NodeKind({name}) {}
  explicit NodeKind(std::initializer_list<std::string_view> names);
  bool of(TSNode node) const {
    const TSSymbol symbol = ts_node_symbol(node);
    return symbol < symbols_.size() && symbols_[symbol];
  }

 private:
  std::vector<bool> symbols_;
};

// The source bytes a node spans.
inline std::string_view node_text(TSNode node, std::string_view text) {
  const uint32_t start = ts_node_start_byte(node);
  const uint32_t end = ts_node_end_byte(node);
  if (start > end || end > text.size()) return {};
  return text.substr(start, end - start);
}

// False only for a node that cannot hold a statement anywhere below it: an
// expression or a simple statement whose subtree the parser built without
// errors. Statements (imports, function definitions, if statements) stand
// only in the module, in blocks and in the clauses of compound statements,
// and only error recovery puts them elsewhere; so walks that look for
// statements may skip such a subtree without changing what they find.
bool may_hold_statements(TSNode node);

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
// alike. `visit(node, parent)` returns whether to descend into the node's
// children; `parent` is the nearest visible node above it (the same node
// ts_node_parent finds, without its search from the root), or a null node
// for `root`. One cursor and no recursion, so the depth of the tree costs
// no C stack.
template <class Visit>
void walk_preorder(TSNode root, Visit&& visit) {
  Cursor cursor(root);
  TSTreeCursor* c = cursor.get();
  std::vector<TSNode> ancestors;
  TSNode parent{};
  for (;;) {
    const TSNode node = ts_tree_cursor_current_node(c);
    if (visit(node, parent) && ts_tree_cursor_goto_first_child(c)) {
      ancestors.push_back(parent);
      parent = node;
      continue;
    }
    // Done with this subtree: move on to the next sibling of the nearest
    // node that has one. The cursor never leaves `root`.
    while (!ts_tree_cursor_goto_next_sibling(c)) {
      if (!ts_tree_cursor_goto_parent(c)) return;
      parent = ancestors.back();
      ancestors.pop_back();
    }
  }
}

}  // namespace qv
