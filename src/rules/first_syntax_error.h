// Where a syntax tree first shows a syntax error.
#pragma once

#include <optional>

#include <tree_sitter/api.h>

namespace qv {

// The first error or missing node of the tree in pre-order, or nothing for
// a tree without errors (which costs one look at the root).
std::optional<TSNode> first_syntax_error(TSNode root);

}  // namespace qv
