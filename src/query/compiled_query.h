// A query of the Python grammar, compiled by the parsing runtime, with the
// position of any error turned into a line and column of the query's text.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

namespace qv {

struct QueryDeleter {
  void operator()(TSQuery* query) const { ts_query_delete(query); }
};
using CompiledQuery = std::unique_ptr<TSQuery, QueryDeleter>;

// "line L, column C" of a byte offset in `text`: both 1-based, the column
// counted in bytes as the findings' columns are.
std::string describe_position(std::string_view text, std::uint32_t offset);

// The query's text without its predicates and comments: the patterns
// that the runtime's cursor matches, which leaves predicates to its caller.
std::string without_predicates(std::string_view source);

// The compiled query, or "line L, column C: <what is wrong>".
std::expected<CompiledQuery, std::string> compile_query(std::string_view source);

// The name of a capture, as the query spells it after "@".
std::string_view capture_name(const TSQuery* query, std::uint32_t capture_id);

// The id of the capture called `name`, if the query has one.
std::optional<std::uint32_t> find_capture(const TSQuery* query, std::string_view name);

}  // namespace qv
