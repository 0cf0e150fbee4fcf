/*
 * Rewrites a snippet so that the Python parser accepts its metavariables, and maps the result
 * back. The scan replaces each metavariable with a numbered identifier and records where it stood
 * in both texts. metavariable() then recognises such an identifier in the parsed tree, and
 * original_offset() turns a position in the rewritten text into one the writer of the snippet can
 * find.
 */
#include "pattern/metavariables.h"

#include "concat.h"

namespace qv {
namespace {

// Placeholders are identifiers no hand would write, numbered in order.
constexpr std::string_view kPlaceholderPrefix = "_qv_metavariable_";

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

SubstitutedSnippet SubstitutedSnippet::of(std::string_view snippet) {
  SubstitutedSnippet result;
  std::size_t i = 0;
  while (i < snippet.size()) {
    if (snippet[i] != '$') {
      result.text_.push_back(snippet[i++]);
      continue;
    }
    // Tested before the single dollar, or "$$$X" would be read as two lone dollars and $X.
    const bool multi = snippet.substr(i, 3) == "$$$";
    std::size_t name_start = i + (multi ? 3 : 1);
    std::size_t name_end = name_start;
    if (name_end < snippet.size() && is_name_start(snippet[name_end]))
      while (name_end < snippet.size() && is_name_char(snippet[name_end])) ++name_end;
    // A lone "$" is no metavariable: left as it is, it fails to parse.
    if (name_end == name_start && !multi) {
      result.text_.push_back(snippet[i++]);
      continue;
    }
    Metavariable variable{std::string(snippet.substr(name_start, name_end - name_start)), multi};
    // The number is the index the replacement is about to get, which lets metavariable() find it
    // directly. A name written twice gets two placeholders; the shared name is what ties them
    // together.
    const std::string placeholder = concat(kPlaceholderPrefix, result.replacements_.size(), "_");
    const auto start = static_cast<std::uint32_t>(result.text_.size());
    result.text_ += placeholder;
    result.replacements_.push_back({start, static_cast<std::uint32_t>(result.text_.size()),
                                    static_cast<std::uint32_t>(i),
                                    static_cast<std::uint32_t>(name_end), std::move(variable)});
    i = name_end;
  }
  return result;
}

std::optional<Metavariable> SubstitutedSnippet::metavariable(std::string_view identifier) const {
  if (!identifier.starts_with(kPlaceholderPrefix) || !identifier.ends_with('_')) return std::nullopt;
  std::size_t index = 0;
  const std::string_view digits =
      identifier.substr(kPlaceholderPrefix.size(), identifier.size() - kPlaceholderPrefix.size() - 1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  if (index >= replacements_.size()) return std::nullopt;
  return replacements_[index].variable;
}

// Replacements are in ascending order, so the last one passed gives the shift. In "f($X, 1)" the
// 19-byte placeholder spans 2 to 21 and the original 2 to 4: offset 21, the comma, becomes 21 - 17
// = 4, and an offset inside the placeholder becomes 2, the dollar.
std::uint32_t SubstitutedSnippet::original_offset(std::uint32_t offset) const {
  std::int64_t shift = 0;
  for (const Replacement& r : replacements_) {
    if (offset < r.start) break;
    if (offset < r.end) return r.original_start;
    shift = std::int64_t{r.original_end} - std::int64_t{r.end};
  }
  return static_cast<std::uint32_t>(std::int64_t{offset} + shift);
}

}  // namespace qv
