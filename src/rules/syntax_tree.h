// Owning handles for the parser and the syntax trees the built-in rules walk.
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

}  // namespace qv
