#include "rules/no_inline_imports.h"

#include "rules/syntax_tree.h"

namespace qv {
namespace {

bool is_import(TSNode node) {
  static const NodeKind import_statement("import_statement");
  static const NodeKind import_from_statement("import_from_statement");
  static const NodeKind future_import_statement("future_import_statement");
  return import_statement.of(node) || import_from_statement.of(node) ||
         future_import_statement.of(node);
}

// A statement of the module itself has the root as its parent; so do
// several statements joined by semicolons. Any other parent (a block, a
// class body, an ERROR node of error recovery) makes the import inline.
bool is_inline(TSNode parent) {
  static const NodeKind module("module");
  return !ts_node_is_null(parent) && !module.of(parent);
}

}  // namespace

std::vector<Violation> NoInlineImports::find(TSNode root, std::string_view /*text*/,
                                             const std::string& path_text) const {
  std::vector<Violation> findings;
  walk_preorder(root, [&](TSNode node, TSNode parent) {
    if (!is_import(node)) return may_hold_statements(node);
    // The walk's parent is the node ts_node_parent finds, except that for a
    // node of zero width the runtime's search may settle on a neighbour
    // ending where it starts; ask the runtime then, for the same answer.
    if (ts_node_start_byte(node) == ts_node_end_byte(node)) parent = ts_node_parent(node);
    if (is_inline(parent)) findings.push_back(finding_at(node, *this, path_text));
    // An import holds no other import, unless error recovery nested one.
    return may_hold_statements(node);
  });
  return findings;
}

}  // namespace qv
