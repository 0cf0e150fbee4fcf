#include "glob.h"

#include <algorithm>
#include <iterator>

#include "text.h"

namespace qv {
namespace {

using Token = GlobPattern::Token;
using Kind = GlobPattern::Token::Kind;

// Bytes outside valid UTF-8 become values above the Unicode range, one per
// byte, so that they equal nothing but the same stray byte.
constexpr char32_t kStrayByteBase = 0x110000;

// Decodes one well-formed UTF-8 sequence at `pos` (advancing past it), or
// takes a single stray byte.
char32_t next_char(std::string_view text, std::size_t& pos) {
  const std::size_t length = utf8_sequence_length(text.substr(pos));
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (length == 0) {
    ++pos;
    return kStrayByteBase + lead;
  }
  // The payload bits of the lead byte, by sequence length.
  constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t value = lead & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i)
    value = (value << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  pos += length;
  return value;
}

std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> chars;
  chars.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) chars.push_back(next_char(text, pos));
  return chars;
}

// Parses the set whose "[" stands at `open`; returns the index just past its
// "]", or nothing when the set is never closed.
std::optional<std::size_t> parse_set(const std::vector<char32_t>& chars, std::size_t open,
                                     Token& token) {
  std::size_t i = open + 1;
  if (i < chars.size() && chars[i] == U'!') token.negated = true, ++i;
  const std::size_t first_member = i;
  for (; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == U']' && i != first_member) return i + 1;
    const bool is_range = i + 2 < chars.size() && chars[i + 1] == U'-' && chars[i + 2] != U']';
    if (is_range) {
      token.set.push_back({c, chars[i + 2]});
      i += 2;
    } else {
      token.set.push_back({c, c});
    }
  }
  return std::nullopt;
}

// Compiles the run of "*" that starts at `first`; returns the index just
// past it, or nothing when the run is invalid.
std::optional<std::size_t> compile_stars(const std::vector<char32_t>& chars, std::size_t first,
                                         std::vector<Token>& tokens) {
  std::size_t after = first + 1;
  while (after < chars.size() && chars[after] == U'*') ++after;
  const std::size_t run = after - first;
  if (run == 1) {
    tokens.push_back({Kind::Star});
    return after;
  }
  if (run > 2) return std::nullopt;
  // "**" must be a whole path component.
  const bool starts_component = first == 0 || chars[first - 1] == U'/';
  const bool ends_component = after == chars.size() || chars[after] == U'/';
  if (!starts_component || !ends_component) return std::nullopt;
  if (after == chars.size()) {
    // At the end "**" takes all that remains, which is what "*" does.
    tokens.push_back({Kind::Star});
    return after;
  }
  tokens.push_back({Kind::Globstar});
  return after + 1;  // the "/" belongs to the "**"
}

// Whether a token that reads exactly one character accepts `c`.
bool accepts(const Token& token, char32_t c) {
  if (token.kind == Kind::Literal) return c == token.literal;
  if (token.kind == Kind::AnyChar) return true;
  const bool listed = std::any_of(token.set.begin(), token.set.end(), [c](const auto& range) {
    return range.first <= c && c <= range.last;
  });
  return listed != token.negated;
}

// The bytes of `pattern` before its first "*", "?" or "[": exactly those
// that its leading Literal tokens decode from.
std::string literal_prefix(std::string_view pattern) {
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    std::size_t next = pos;
    const char32_t c = next_char(pattern, next);
    if (c == U'*' || c == U'?' || c == U'[') break;
    pos = next;
  }
  return std::string(pattern.substr(0, pos));
}

// The bytes that decode to `c`: its UTF-8 form, or the stray byte itself.
void append_encoded(std::string& bytes, char32_t c) {
  if (c >= kStrayByteBase) {
    bytes.push_back(static_cast<char>(c - kStrayByteBase));
  } else if (c < 0x80) {
    bytes.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    bytes.push_back(static_cast<char>(0xC0 | (c >> 6)));
    bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    bytes.push_back(static_cast<char>(0xE0 | (c >> 12)));
    bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    bytes.push_back(static_cast<char>(0xF0 | (c >> 18)));
    bytes.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The bytes of the Literal tokens after the last token of another kind.
std::string literal_suffix(const std::vector<Token>& tokens) {
  auto first = tokens.end();
  while (first != tokens.begin() && std::prev(first)->kind == Kind::Literal) --first;
  std::string bytes;
  for (auto token = first; token != tokens.end(); ++token) append_encoded(bytes, token->literal);
  return bytes;
}

}  // namespace

GlobPattern::GlobPattern(std::vector<Token> tokens, std::string literal_prefix)
    : tokens_(std::move(tokens)),
      literal_prefix_(std::move(literal_prefix)),
      literal_suffix_(literal_suffix(tokens_)) {}

std::optional<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  const std::vector<char32_t> chars = decode(pattern);
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < chars.size();) {
    std::optional<std::size_t> next = i + 1;
    switch (chars[i]) {
      case U'*': next = compile_stars(chars, i, tokens); break;
      case U'?': tokens.push_back({Kind::AnyChar}); break;
      case U'[': {
        Token set{Kind::Set};
        next = parse_set(chars, i, set);
        tokens.push_back(std::move(set));
        break;
      }
      default: tokens.push_back({Kind::Literal, chars[i]}); break;
    }
    if (!next) return std::nullopt;
    i = *next;
  }
  return GlobPattern(std::move(tokens), literal_prefix(pattern));
}

// A simulation of the pattern's automaton. State i (0 <= i <= m, m the
// number of tokens) means "the tokens before i have matched"; state m
// accepts. A Globstar token i has a second state, m + 1 + i, for "inside the
// globstar", which unlike state i may not skip ahead to i + 1 without first
// reading a "/". Every step costs O(m), so a match costs O(n * m).
bool GlobPattern::matches(std::string_view text) const {
  // Every character decodes from bytes of its own that encode back to
  // exactly those bytes, so a text whose characters begin (or end) with the
  // literal ones also begins (or ends) with their bytes.
  if (!text.starts_with(literal_prefix_) || !text.ends_with(literal_suffix_)) return false;
  const std::size_t m = tokens_.size();
  const auto inside = [m](std::size_t i) { return m + 1 + i; };
  std::vector<char> active(2 * m + 1, 0);
  std::vector<char> next(active.size(), 0);

  // Stars and globstars may match nothing; every such edge points forward,
  // so one pass in ascending order closes the set.
  const auto close = [&](std::vector<char>& states) {
    for (std::size_t i = 0; i < m; ++i) {
      const Kind kind = tokens_[i].kind;
      if (states[i] && (kind == Kind::Star || kind == Kind::Globstar)) states[i + 1] = 1;
    }
  };

  active[0] = 1;
  close(active);
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_char(text, pos);
    std::fill(next.begin(), next.end(), 0);
    for (std::size_t i = 0; i < m; ++i) {
      const Token& token = tokens_[i];
      switch (token.kind) {
        case Kind::Globstar:
          if (!active[i] && !active[inside(i)]) break;
          next[inside(i)] = 1;
          if (c == U'/') next[i + 1] = 1;
          break;
        case Kind::Star:
          if (active[i]) next[i] = 1;
          break;
        default:
          if (active[i] && accepts(token, c)) next[i + 1] = 1;
          break;
      }
    }
    if (std::none_of(next.begin(), next.end(), [](char state) { return state != 0; })) return false;
    close(next);
    active.swap(next);
  }
  return active[m] != 0;
}

}  // namespace qv
