#include "rules/no_ifs_in_tests.h"

#include "rules/syntax_tree.h"
#include "text.h"

namespace qv {
namespace {

// A test function is one whose name begins with "test_", byte for byte;
// the file it stands in does not matter.
bool is_test_function(TSNode function, std::string_view text) {
  const TSNode name = ts_node_child_by_field_name(function, "name", 4);
  if (ts_node_is_null(name)) return false;
  const std::string_view name_text = node_text(name, text);
  return name_text.starts_with("test_") && is_valid_utf8(name_text);
}

// Every if statement at or below `node`, nested functions and classes
// included. elif and else branches are clauses of their if statement, not
// if statements of their own, so a chain is one finding.
void collect_ifs(TSNode node, const Rule& rule, const std::string& path_text,
                 std::vector<Violation>& findings) {
  static const NodeKind if_statement("if_statement");
  walk_preorder(node, [&](TSNode inner, TSNode /*parent*/) {
    if (if_statement.of(inner)) findings.push_back(finding_at(inner, rule, path_text));
    return may_hold_statements(inner);
  });
}

}  // namespace

std::vector<Violation> NoIfsInTests::find(TSNode root, std::string_view text,
                                          const std::string& path_text) const {
  std::vector<Violation> findings;
  static const NodeKind function_definition("function_definition");
  walk_preorder(root, [&](TSNode node, TSNode /*parent*/) {
    if (!function_definition.of(node) || !is_test_function(node, text))
      return may_hold_statements(node);
    // The body search covers everything nested in the test function,
    // further test functions included, so the walk does not enter it again.
    const TSNode body = ts_node_child_by_field_name(node, "body", 4);
    if (!ts_node_is_null(body)) collect_ifs(body, *this, path_text, findings);
    return false;
  });
  return findings;
}

}  // namespace qv
