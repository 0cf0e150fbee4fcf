// The syntax tree of a source text as readable lines, for authors of query
// rules: what the queries match against.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// One line per node, indented two spaces per level of depth: the field name
// that holds the node (if any), its kind, and its start and end as
// line:column (1-based, the column in bytes, as findings give them). Named
// nodes are listed, and anonymous ones (quoted) only where a field holds
// them (the operator of a binary_operator, say) or where the parser made
// them up to recover from an error (marked MISSING); a named node without
// children shows its text, quoted. Empty when the text cannot be parsed.
// With `all_tokens`, every anonymous node is listed: each keyword, operator
// and punctuation token that a query can name by its text.
std::string list_syntax_tree(std::string_view source, bool all_tokens = false);

}  // namespace qv
