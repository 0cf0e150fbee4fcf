#include "query/message_template.h"

#include "concat.h"
#include "query/compiled_query.h"
#include "rules/syntax_tree.h"

namespace qv {

std::expected<MessageTemplate, std::string> MessageTemplate::parse(std::string_view message,
                                                                   const TSQuery* query) {
  MessageTemplate result;
  std::string literal;
  auto end_literal = [&] {
    if (!literal.empty()) result.pieces_.push_back({std::move(literal), -1});
    literal.clear();
  };
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    const bool doubled = i + 1 < message.size() && message[i + 1] == c;
    if ((c == '{' || c == '}') && doubled) {
      literal.push_back(c);
      ++i;
      continue;
    }
    if (c == '}') return std::unexpected("a single \"}\" (write \"}}\" for a brace)");
    if (c != '{') {
      literal.push_back(c);
      continue;
    }
    const std::size_t close = message.find('}', i + 1);
    if (close == std::string_view::npos)
      return std::unexpected("an unclosed \"{\" (write \"{{\" for a brace)");
    const std::string_view name = message.substr(i + 1, close - i - 1);
    const std::optional<std::uint32_t> capture = find_capture(query, name);
    if (!capture) return std::unexpected(concat("{", name, "} names no capture of the query"));
    end_literal();
    result.pieces_.push_back({{}, *capture});
    i = close;
  }
  end_literal();
  return result;
}

std::string MessageTemplate::render(const TSQueryMatch& match, std::string_view text) const {
  std::string out;
  for (const Piece& piece : pieces_) {
    if (piece.capture < 0) {
      out += piece.literal;
      continue;
    }
    for (std::uint16_t i = 0; i < match.capture_count; ++i) {
      if (match.captures[i].index != piece.capture) continue;
      const std::string_view captured = node_text(match.captures[i].node, text);
      out += captured.substr(0, captured.find_first_of("\r\n"));
      break;
    }
  }
  return out;
}

}  // namespace qv
