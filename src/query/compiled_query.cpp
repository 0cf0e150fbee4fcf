/*
 * Compiles query text into a tree-sitter query and words its faults with line and column. The text
 * is first scanned for an empty node name, which the runtime would misread, and only then given to
 * the runtime. Other helpers strip predicates from query text and look up captures by name. The
 * scans here track strings, comments and parentheses themselves, so that such characters inside a
 * string are not taken for syntax.
 */
#include "query/compiled_query.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "concat.h"
#include "rules/syntax_tree.h"

namespace qv {
namespace {

// The name the runtime stumbled on: the run of name characters at `offset`.
std::string_view name_at(std::string_view text, std::uint32_t offset) {
  // An offset at or past the end gives an empty name, and `substr` is not reached with a position
  // it would reject.
  if (offset >= text.size()) return {};
  const auto is_name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
           c == '?' || c == '!';
  };
  std::size_t end = offset;
  while (end < text.size() && is_name_char(text[end])) ++end;
  return text.substr(offset, end - offset);
}

std::string describe_error(TSQueryError error, std::string_view source, std::uint32_t offset) {
  const std::string_view name = name_at(source, offset);
  switch (error) {
    case TSQueryErrorNodeType: return concat("unknown node kind \"", name, "\"");
    case TSQueryErrorField: return concat("unknown field \"", name, "\"");
    case TSQueryErrorCapture: return concat("unknown capture \"@", name, "\"");
    case TSQueryErrorStructure: return "pattern impossible in the Python grammar";
    case TSQueryErrorLanguage: return "the grammar's version is not supported";
    case TSQueryErrorSyntax:
    case TSQueryErrorNone: break;
  }
  return "invalid syntax";
}

// Where the query names a node by the empty string, outside predicates and
// comments. The runtime would look that name up with a null pointer (its
// buffer of the empty name is never allocated) and take it for ERROR.
std::optional<std::uint32_t> empty_node_string(std::string_view source) {
  // The innermost entry tells whether a string is a predicate's argument, where an empty string is
  // allowed.
  std::vector<bool> in_predicate;  // per open parenthesis
  for (std::size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    if (c == ';') {
      while (i < source.size() && source[i] != '\n') ++i;
    } else if (c == '(') {
      std::size_t next = i + 1;
      while (next < source.size() && std::isspace(static_cast<unsigned char>(source[next]))) ++next;
      in_predicate.push_back(next < source.size() && source[next] == '#');
    } else if (c == ')') {
      // A stray closing parenthesis is passed over, leaving the runtime to report it.
      if (!in_predicate.empty()) in_predicate.pop_back();
    } else if (c == '"') {
      const std::size_t start = i;
      for (++i; i < source.size() && source[i] != '"'; ++i)
        if (source[i] == '\\') ++i;
      const bool predicate = !in_predicate.empty() && in_predicate.back();
      // The closing quote directly after the opening one marks an empty string; an unclosed string
      // is left for the runtime.
      if (i < source.size() && i == start + 1 && !predicate) return static_cast<std::uint32_t>(start);
    }
  }
  return std::nullopt;
}

}  // namespace

// Copies the text without comments and predicates: `((a) @x (#eq? @x "b"))` becomes `((a) @x )`.
// Spaces around a predicate are kept.
std::string without_predicates(std::string_view source) {
  std::string kept;
  kept.reserve(source.size());
  std::size_t depth = 0;  // of the predicate being left out, 0 outside one
  for (std::size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    // Stops before the newline, which outside a predicate is then copied and keeps the tokens on
    // both sides apart.
    if (c == ';') {  // a comment, up to the end of its line
      while (i + 1 < source.size() && source[i + 1] != '\n') ++i;
      continue;
    }
    if (c == '"') {
      const std::size_t start = i;
      for (++i; i < source.size() && source[i] != '"'; ++i)
        if (source[i] == '\\') ++i;
      // The string is copied whole, quotes included; if it is unclosed, `substr` stops at the end
      // of the text.
      if (depth == 0) kept.append(source.substr(start, i + 1 - start));
      continue;
    }
    if (c == '(' && depth == 0) {
      std::size_t next = i + 1;
      while (next < source.size() && std::isspace(static_cast<unsigned char>(source[next]))) ++next;
      if (next < source.size() && source[next] == '#') depth = 1, i = next;
      else kept.push_back(c);
      continue;
    }
    if (depth > 0) {
      if (c == '(') ++depth;
      // The parenthesis that brings the depth back to 0 belongs to the predicate and is dropped
      // with it.
      if (c == ')') --depth;
      continue;
    }
    kept.push_back(c);
  }
  return kept;
}

std::string describe_position(std::string_view text, std::uint32_t offset) {
  offset = std::min<std::uint32_t>(offset, static_cast<std::uint32_t>(text.size()));
  const std::string_view before = text.substr(0, offset);
  const std::size_t line = static_cast<std::size_t>(std::ranges::count(before, '\n')) + 1;
  const std::size_t line_start = before.rfind('\n');
  const std::size_t column = line_start == std::string_view::npos ? offset + 1 : offset - line_start;
  return concat("line ", line, ", column ", column);
}

std::expected<CompiledQuery, std::string> compile_query(std::string_view source) {
  // The runtime takes a 32-bit length, so a longer text must be refused before the casts below cut
  // it short.
  if (source.size() > UINT32_MAX) return std::unexpected("the query is too long");
  if (std::optional<std::uint32_t> empty = empty_node_string(source))
    return std::unexpected(
        concat(describe_position(source, *empty), ": the empty string names no node"));
  std::uint32_t error_offset = 0;
  TSQueryError error = TSQueryErrorNone;
  TSQuery* query = ts_query_new(tree_sitter_python(), source.data(),
                                static_cast<std::uint32_t>(source.size()), &error_offset, &error);
  if (query == nullptr)
    return std::unexpected(concat(describe_position(source, error_offset), ": ",
                                  describe_error(error, source, error_offset)));
  return CompiledQuery(query);
}

// The view points into the query's own storage and must not outlive the query.
std::string_view capture_name(const TSQuery* query, std::uint32_t capture_id) {
  std::uint32_t length = 0;
  const char* name = ts_query_capture_name_for_id(query, capture_id, &length);
  return {name, length};
}

// Capture ids run from 0 to the count less one, so trying each in turn covers them.
std::optional<std::uint32_t> find_capture(const TSQuery* query, std::string_view name) {
  const std::uint32_t count = ts_query_capture_count(query);
  for (std::uint32_t id = 0; id < count; ++id)
    if (capture_name(query, id) == name) return id;
  return std::nullopt;
}

}  // namespace qv
