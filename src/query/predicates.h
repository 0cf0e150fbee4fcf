// The text predicates of queries (#eq?, #not-eq?, #match?, #not-match?,
// #any-of?, #not-any-of?), which the parsing runtime leaves to its caller.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

namespace re2 {
class RE2;
}

namespace qv {

class TextPredicate {
 public:
  enum class Kind { equal_text, equal_capture, match, any_of };

  // Whether the predicate holds for the nodes a match captured: on a
  // quantified capture, for every one of them (and so for none at all).
  bool holds(const TSQueryMatch& match, std::string_view text) const;
  // The capture the predicate judges.
  std::uint32_t capture() const { return capture_; }
  // The texts of which the capture must have one for the predicate to hold
  // on a capture of one node (a positive #eq? with a string, #any-of?);
  // empty for the other predicates.
  std::span<const std::string> required_texts() const {
    const bool required = positive_ && (kind_ == Kind::equal_text || kind_ == Kind::any_of);
    return required ? std::span<const std::string>(strings_) : std::span<const std::string>();
  }
  // The regular expression that a capture of one node must match for the
  // predicate to hold (a positive #match?), or null.
  const re2::RE2* required_match() const {
    return positive_ && kind_ == Kind::match ? regex_.get() : nullptr;
  }

 private:
  friend class PredicateReader;
  Kind kind_ = Kind::equal_text;
  bool positive_ = true;
  std::uint32_t capture_ = 0;
  std::uint32_t other_capture_ = 0;         // equal_capture
  std::vector<std::string> strings_;        // equal_text (one), any_of
  std::shared_ptr<const re2::RE2> regex_;  // match
};

// The predicates of every pattern of `query`, by pattern index; or
// "line L, column C: <what is wrong>" for the pattern that has an unknown
// predicate, a directive, wrong arguments or an invalid regular expression.
std::expected<std::vector<std::vector<TextPredicate>>, std::string> read_predicates(
    const TSQuery* query, std::string_view source);

// Whether every predicate of the match's pattern holds.
bool all_hold(const std::vector<TextPredicate>& predicates, const TSQueryMatch& match,
              std::string_view text);

}  // namespace qv
