#include "rules/syntax_tree.h"

#include <cstdint>

namespace qv {

PythonParser::PythonParser() : parser_(ts_parser_new()) {
  language_accepted_ = parser_ && ts_parser_set_language(parser_.get(), tree_sitter_python());
}

std::optional<Tree> PythonParser::parse(std::string_view text) {
  if (!language_accepted_) return std::nullopt;
  // The runtime takes a 32-bit length; larger texts cannot be parsed whole.
  if (text.size() > UINT32_MAX) return std::nullopt;
  TSTree* tree = ts_parser_parse_string_encoding(parser_.get(), nullptr, text.data(),
                                                 static_cast<uint32_t>(text.size()),
                                                 TSInputEncodingUTF8);
  if (tree == nullptr) return std::nullopt;
  return Tree(tree);
}

std::optional<Tree> parse_python(std::string_view text) { return PythonParser().parse(text); }

NodeKind::NodeKind(std::initializer_list<std::string_view> names) {
  // Aliases can give several symbols the same name: collect them all, so
  // that a test of the symbol is a test of the name.
  const TSLanguage* language = tree_sitter_python();
  const uint32_t count = ts_language_symbol_count(language);
  symbols_.assign(count, false);
  for (uint32_t symbol = 0; symbol < count; ++symbol) {
    const char* symbol_name = ts_language_symbol_name(language, static_cast<TSSymbol>(symbol));
    if (symbol_name == nullptr) continue;
    for (std::string_view name : names)
      if (name == symbol_name) symbols_[symbol] = true;
  }
}

bool may_hold_statements(TSNode node) {
  // Named on purpose, not derived: a kind missing here only costs time,
  // while a container wrongly listed would hide findings.
  static const NodeKind cannot_hold_statements({
      // simple statements
      "expression_statement", "return_statement", "assignment", "augmented_assignment",
      "raise_statement", "assert_statement", "delete_statement", "global_statement",
      "nonlocal_statement", "print_statement", "exec_statement", "type_alias_statement",
      "import_statement", "import_from_statement", "future_import_statement", "pass_statement",
      "break_statement", "continue_statement",
      // expressions and their parts
      "call", "argument_list", "keyword_argument", "attribute", "subscript", "slice", "string",
      "concatenated_string", "interpolation", "binary_operator", "boolean_operator",
      "comparison_operator", "not_operator", "unary_operator", "conditional_expression",
      "named_expression", "parenthesized_expression", "list", "tuple", "set", "dictionary",
      "pair", "list_splat", "dictionary_splat", "list_comprehension", "set_comprehension",
      "dictionary_comprehension", "generator_expression", "for_in_clause", "if_clause",
      "lambda", "lambda_parameters", "await", "yield", "expression_list", "pattern_list",
      // parts of definitions and compound statements other than their blocks
      "parameters", "default_parameter", "typed_parameter", "typed_default_parameter", "type",
      "decorator", "with_clause", "dotted_name", "aliased_import", "case_pattern",
  });
  return !cannot_hold_statements.of(node) || ts_node_has_error(node);
}

}  // namespace qv
