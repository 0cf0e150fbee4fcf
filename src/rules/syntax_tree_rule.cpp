#include "rules/syntax_tree_rule.h"

#include <cstdint>

#include "rules/syntax_tree.h"
#include "text.h"

namespace qv {

std::vector<Violation> SyntaxTreeRule::check(const std::filesystem::path& path,
                                             std::string_view text) const {
  std::optional<Tree> tree = parse_python(text);
  if (!tree) return {};
  return find(ts_tree_root_node(tree->get()), text, path_text(path));
}

std::vector<Violation> SyntaxTreeRule::check_file(const FileUnderCheck& file) const {
  const std::optional<TSNode> root = file.syntax_root();
  if (!root) return {};
  return find(*root, file.text(), file.path_text());
}

Violation finding_at(TSNode node, const Rule& rule, const std::string& path_text) {
  const TSPoint start = ts_node_start_point(node);
  return Violation{path_text, std::uint64_t{start.row} + 1, std::uint64_t{start.column} + 1,
                   std::string(rule.code()), std::string(rule.message())};
}

}  // namespace qv
