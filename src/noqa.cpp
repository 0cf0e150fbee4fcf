#include "noqa.h"

#include <algorithm>
#include <cstring>

namespace qv {
namespace {

// The matcher below is NOQA_PATTERN written out by hand. Every piece of the
// pattern is deterministic: "noqa:" cannot begin with whitespace, a code
// cannot begin with whitespace or a comma, and a code that stopped early
// could never be followed by the "\s*," of the next repetition. So one
// greedy left-to-right pass gives exactly the leftmost-first match, and an
// attempt that fails has scanned no "#", which keeps the search linear.

// Byte length of the Unicode White_Space character at the start of `s`, or
// 0 when there is none.
std::size_t whitespace_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  if (b0 == 0xC2 && s.size() >= 2) {
    return (byte(1) == 0x85 || byte(1) == 0xA0) ? 2 : 0;  // U+0085, U+00A0
  }
  if (s.size() < 3) return 0;
  const unsigned char b1 = byte(1), b2 = byte(2);
  if (b0 == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;  // U+1680
  if (b0 == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;  // U+3000
  if (b0 != 0xE2) return 0;
  if (b1 == 0x80) {
    // U+2000..U+200A, U+2028, U+2029, U+202F
    return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
  }
  return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;  // U+205F
}

std::size_t skip_whitespace(std::string_view s, std::size_t at) {
  while (std::size_t n = whitespace_length(s.substr(at))) at += n;
  return at;
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_upper_or_digit(char c) { return is_upper(c) || (c >= '0' && c <= '9'); }

// End of the code [A-Z][A-Z0-9]+ starting at `at`, or 0 when none starts there.
std::size_t code_end(std::string_view s, std::size_t at) {
  if (at + 1 >= s.size() || !is_upper(s[at]) || !is_upper_or_digit(s[at + 1])) return 0;
  at += 2;
  while (at < s.size() && is_upper_or_digit(s[at])) ++at;
  return at;
}

// The code list of a match that begins with the "#" at `hash`, if one does.
std::optional<std::string_view> match_at(std::string_view line, std::size_t hash) {
  constexpr std::string_view keyword = "noqa:";
  std::size_t at = skip_whitespace(line, hash + 1);
  if (line.substr(at, keyword.size()) != keyword) return std::nullopt;
  const std::size_t list_start = skip_whitespace(line, at + keyword.size());
  std::size_t list_end = code_end(line, list_start);
  if (list_end == 0) return std::nullopt;
  for (;;) {  // (?:\s*,\s*CODE)*, each repetition all or nothing
    at = skip_whitespace(line, list_end);
    if (at >= line.size() || line[at] != ',') break;
    const std::size_t next_end = code_end(line, skip_whitespace(line, at + 1));
    if (next_end == 0) break;
    list_end = next_end;
  }
  return line.substr(list_start, list_end - list_start);
}

// Byte length of the White_Space character that ends `s`, or 0. Lead bytes
// never occur inside a UTF-8 sequence, so the suffixes can be tried as they
// are.
std::size_t trailing_whitespace_length(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (whitespace_length(s.substr(s.size() - n)) == n) return n;
  return 0;
}

std::string_view strip_whitespace(std::string_view s) {
  s.remove_prefix(skip_whitespace(s, 0));
  while (std::size_t n = trailing_whitespace_length(s)) s.remove_suffix(n);
  return s;
}

bool lists_code(std::string_view codes, std::string_view code) {
  for (;;) {
    const std::size_t comma = codes.find(',');
    if (strip_whitespace(codes.substr(0, comma)) == code) return true;
    if (comma == std::string_view::npos) return false;
    codes.remove_prefix(comma + 1);
  }
}

}  // namespace

std::optional<std::string_view> find_noqa_codes(std::string_view line) {
  for (std::size_t hash = line.find('#'); hash != std::string_view::npos;
       hash = line.find('#', hash + 1)) {
    if (std::optional<std::string_view> codes = match_at(line, hash)) return codes;
  }
  return std::nullopt;
}

NoqaComments::NoqaComments(std::string_view text) {
  // Every match holds "noqa:", which is rare: only the lines that hold it
  // are searched, and the lines are counted between them.
  constexpr std::string_view keyword = "noqa:";
  std::uint64_t number = 1;
  std::size_t line_start = 0;
  for (std::size_t at = text.find(keyword); at != std::string_view::npos;) {
    for (const char* newline = text.data() + line_start, *end = text.data() + at;
         (newline = static_cast<const char*>(std::memchr(newline, '\n', end - newline)));
         ++newline) {
      ++number;
      line_start = static_cast<std::size_t>(newline - text.data()) + 1;
    }
    const std::size_t newline = text.find('\n', at);
    std::size_t line_end = newline == std::string_view::npos ? text.size() : newline;
    if (newline != std::string_view::npos && line_end > line_start && text[line_end - 1] == '\r')
      --line_end;
    if (std::optional<std::string_view> codes =
            find_noqa_codes(text.substr(line_start, line_end - line_start)))
      lines_.emplace_back(number, *codes);
    if (newline == std::string_view::npos) break;
    ++number;
    line_start = newline + 1;
    at = text.find(keyword, line_start);
  }
}

std::optional<std::string_view> NoqaComments::codes_on(std::uint64_t number) const {
  const auto line = std::ranges::lower_bound(lines_, number, {}, [](const auto& entry) {
    return entry.first;
  });
  if (line == lines_.end() || line->first != number) return std::nullopt;
  return line->second;
}

bool is_suppressed(const Violation& finding, const FileSources& file_sources,
                   const NoqaCodes& noqa_codes) {
  if (!noqa_codes.contains(finding.code)) return false;
  const auto source = file_sources.find(finding.file_path);
  if (source == file_sources.end()) return false;
  const std::optional<std::string_view> codes = source->second.codes_on(finding.line);
  return codes && lists_code(*codes, finding.code);
}

}  // namespace qv
