// A finding's message with the texts of captures filled in: "{name}" stands
// for the first line of the first node captured as @name in the match (empty
// if none), "{{" and "}}" for literal braces.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

namespace qv {

class MessageTemplate {
 public:
  // Fails with the reason for an unknown capture name or a lone brace.
  static std::expected<MessageTemplate, std::string> parse(std::string_view message,
                                                           const TSQuery* query);

  std::string render(const TSQueryMatch& match, std::string_view text) const;

 private:
  struct Piece {
    std::string literal;        // used when not a capture
    std::int64_t capture = -1;  // a capture id, or -1
  };
  std::vector<Piece> pieces_;
};

}  // namespace qv
