#include "tree_listing.h"

#include <cstdio>
#include <optional>

#include "rules/syntax_tree.h"

namespace qv {
namespace {

void append_point(std::string& out, TSPoint point) {
  out += std::to_string(point.row + 1);
  out += ':';
  out += std::to_string(point.column + 1);
}

// The text as a double-quoted string with C-style escapes for quotes,
// backslashes and control characters, so that every node stays on its line.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escaped[5];
          std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_node(std::string& out, TSNode node, const char* field, std::size_t depth,
                 std::string_view source) {
  out.append(2 * depth, ' ');
  if (field != nullptr) {
    out += field;
    out += ": ";
  }
  if (ts_node_is_missing(node)) out += "MISSING ";
  if (ts_node_is_named(node)) {
    out += node_kind(node);
  } else {
    append_quoted(out, node_kind(node));
  }
  out += ' ';
  append_point(out, ts_node_start_point(node));
  out += '-';
  append_point(out, ts_node_end_point(node));
  const std::string_view text = node_text(node, source);
  if (ts_node_is_named(node) && ts_node_child_count(node) == 0 && !text.empty()) {
    out += ' ';
    append_quoted(out, text);
  }
  out += '\n';
}

}  // namespace

std::string list_syntax_tree(std::string_view source, bool all_tokens) {
  std::optional<Tree> tree = parse_python(source);
  if (!tree) return {};
  std::string out;
  Cursor cursor(ts_tree_root_node(tree->get()));
  TSTreeCursor* c = cursor.get();
  // Depth counts only the listed nodes, so that a node hidden from the list
  // does not indent what is below it.
  std::vector<std::size_t> depths{0};
  for (;;) {
    const TSNode node = ts_tree_cursor_current_node(c);
    const char* field = ts_tree_cursor_current_field_name(c);
    const bool listed =
        all_tokens || ts_node_is_named(node) || field != nullptr || ts_node_is_missing(node);
    std::size_t depth = depths.back();
    if (listed) append_node(out, node, field, depth++, source);
    if (ts_tree_cursor_goto_first_child(c)) {
      depths.push_back(depth);
      continue;
    }
    while (!ts_tree_cursor_goto_next_sibling(c)) {
      if (!ts_tree_cursor_goto_parent(c)) return out;
      depths.pop_back();
    }
  }
}

}  // namespace qv
