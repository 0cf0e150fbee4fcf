#include "rules/no_inline_imports.h"

#include "rules/syntax_tree.h"
#include "text.h"

namespace qv {
namespace {

bool is_import(std::string_view kind) {
  return kind == "import_statement" || kind == "import_from_statement" ||
         kind == "future_import_statement";
}

// A statement of the module itself has the root as its parent; so do
// several statements joined by semicolons. Any other parent (a block, a
// class body, an ERROR node of error recovery) makes the import inline.
bool is_inline(TSNode import) {
  const TSNode parent = ts_node_parent(import);
  return !ts_node_is_null(parent) && node_kind(parent) != "module";
}

Violation finding_at(TSNode node, const std::string& path_text) {
  const TSPoint start = ts_node_start_point(node);
  return Violation{path_text, std::uint64_t{start.row} + 1, std::uint64_t{start.column} + 1,
                   std::string(NoInlineImports().code()),
                   std::string(NoInlineImports().message())};
}

}  // namespace

std::vector<Violation> find_inline_imports(TSNode root, std::string_view /*text*/,
                                           const std::string& path_text) {
  std::vector<Violation> findings;
  walk_preorder(root, [&](TSNode node) {
    // An import never contains another import, but the walk still descends:
    // error recovery may nest anything anywhere.
    if (is_import(node_kind(node)) && is_inline(node))
      findings.push_back(finding_at(node, path_text));
    return true;
  });
  return findings;
}

std::vector<Violation> NoInlineImports::check(const std::filesystem::path& path,
                                              std::string_view text) const {
  std::optional<Tree> tree = parse_python(text);
  if (!tree) return {};
  return find_inline_imports(ts_tree_root_node(tree->get()), text, path_text(path));
}

}  // namespace qv
