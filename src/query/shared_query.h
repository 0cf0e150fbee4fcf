// Compiled queries kept for the life of the process, by their text: every
// check of a run joins the same rules into the same query, and compiling
// the query of many rules costs more than checking a small file.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

namespace qv {

// `source` compiled, with the patterns numbered in `disabled` (ascending)
// disabled, or null when the text does not compile. Safe to call from any
// thread; the query is shared and must not be changed.
std::shared_ptr<const TSQuery> shared_query(std::string_view source,
                                            const std::vector<std::uint32_t>& disabled);

}  // namespace qv
