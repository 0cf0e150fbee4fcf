/*
 * Reads the text predicates of a compiled query once and then judges matches with them.
 * read_predicates goes through the patterns by index and has PredicateReader cut the steps of each
 * into predicates; the first fault ends the whole read. The result is indexed by pattern, so a
 * caller picks the list for a match's pattern index and hands it to all_hold, which stops at the
 * first predicate that fails. Predicates copy their strings but name captures by id, so they fit
 * only matches of the query they were read from.
 */
#include "query/predicates.h"

#include <re2/re2.h>

#include <span>

#include "concat.h"
#include "query/compiled_query.h"
#include "rules/syntax_tree.h"

namespace qv {
namespace {

// Calls `visit(node)` for every node of the match captured as `capture`, in
// the match's order, until it returns false; returns whether none did.
template <class Visit>
bool every_capture(const TSQueryMatch& match, std::uint32_t capture, Visit&& visit) {
  for (std::uint16_t i = 0; i < match.capture_count; ++i)
    if (match.captures[i].index == capture && !visit(match.captures[i].node)) return false;
  // A match without any node for the capture also ends here, so positive and negated predicates
  // alike hold for it.
  return true;
}

}  // namespace

// Turns the runtime's flat list of predicate steps into predicates.
class PredicateReader {
 public:
  // Both arguments are borrowed and must outlive the reader. The source has to be the text the
  // query was compiled from, since error positions are byte offsets into it.
  PredicateReader(const TSQuery* query, std::string_view source)
      : query_(query), source_(source) {}

  std::expected<std::vector<TextPredicate>, std::string> read_pattern(std::uint32_t pattern) {
    std::uint32_t step_count = 0;
    const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(query_, pattern, &step_count);
    std::vector<TextPredicate> predicates;
    std::size_t start = 0;
    for (std::size_t i = 0; i < step_count; ++i) {
      // A Done step closes each predicate. For eq?, @a, "x", Done, not-eq?, @b, "y", Done the cuts
      // are steps 0 to 2 and, once start is 4, steps 4 to 6. A pattern without predicates has no
      // steps and gives an empty list.
      if (steps[i].type != TSQueryPredicateStepTypeDone) continue;
      auto predicate = read_one({steps + start, steps + i});
      // The position is the start of the pattern, not of the predicate, because predicate steps
      // carry no offsets.
      if (!predicate)
        return std::unexpected(concat(
            describe_position(source_, ts_query_start_byte_for_pattern(query_, pattern)), ": ",
            predicate.error()));
      predicates.push_back(std::move(*predicate));
      start = i + 1;
    }
    return predicates;
  }

 private:
  using Steps = std::span<const TSQueryPredicateStep>;

  std::string_view string_of(const TSQueryPredicateStep& step) const {
    std::uint32_t length = 0;
    const char* text = ts_query_string_value_for_id(query_, step.value_id, &length);
    return {text, length};
  }

  std::expected<TextPredicate, std::string> read_one(Steps steps) const {
    // The runtime guarantees that a predicate starts with its name.
    const std::string name(string_of(steps[0]));
    const Steps arguments = steps.subspan(1);
    TextPredicate predicate;
    predicate.positive_ = !name.starts_with("not-");
    // Splitting off the sign lets three readers serve six names: not-eq? becomes eq? with
    // positive_ false. The view points into name, which therefore has to outlive it; errors quote
    // the full name.
    const std::string_view base = predicate.positive_ ? std::string_view(name)
                                                      : std::string_view(name).substr(4);
    if (base == "eq?") return read_eq(std::move(predicate), name, arguments);
    if (base == "match?") return read_match(std::move(predicate), name, arguments);
    if (base == "any-of?") return read_any_of(std::move(predicate), name, arguments);
    if (name.ends_with('!')) return std::unexpected(concat("directive #", name, " is not supported"));
    return std::unexpected(concat("unknown predicate #", name));
  }

  std::expected<TextPredicate, std::string> read_eq(TextPredicate predicate,
                                                    const std::string& name, Steps arguments) const {
    if (arguments.size() != 2 || arguments[0].type != TSQueryPredicateStepTypeCapture)
      return std::unexpected(concat("#", name, " takes a capture and a capture or a string"));
    predicate.capture_ = arguments[0].value_id;
    // Done steps were cut off by read_pattern, so an argument that is not a capture is a string.
    // Exactly one string is stored, and holds relies on that when it takes the front.
    if (arguments[1].type == TSQueryPredicateStepTypeCapture) {
      predicate.kind_ = TextPredicate::Kind::equal_capture;
      predicate.other_capture_ = arguments[1].value_id;
    } else {
      predicate.kind_ = TextPredicate::Kind::equal_text;
      predicate.strings_.emplace_back(string_of(arguments[1]));
    }
    return predicate;
  }

  std::expected<TextPredicate, std::string> read_match(TextPredicate predicate,
                                                       const std::string& name,
                                                       Steps arguments) const {
    if (arguments.size() != 2 || arguments[0].type != TSQueryPredicateStepTypeCapture ||
        arguments[1].type != TSQueryPredicateStepTypeString)
      return std::unexpected(concat("#", name, " takes a capture and a regular expression"));
    predicate.kind_ = TextPredicate::Kind::match;
    predicate.capture_ = arguments[0].value_id;
    RE2::Options options;
    // The fault goes back to the caller as text, so RE2 need not log it as well.
    options.set_log_errors(false);
    const std::string_view pattern = string_of(arguments[1]);
    // Compiled once here instead of at each match; copies of the predicate share the one compiled
    // expression.
    auto regex = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (!regex->ok())
      return std::unexpected(
          concat("invalid regular expression \"", pattern, "\": ", regex->error()));
    predicate.regex_ = std::move(regex);
    return predicate;
  }

  std::expected<TextPredicate, std::string> read_any_of(TextPredicate predicate,
                                                        const std::string& name,
                                                        Steps arguments) const {
    if (arguments.size() < 2 || arguments[0].type != TSQueryPredicateStepTypeCapture)
      return std::unexpected(concat("#", name, " takes a capture and one or more strings"));
    predicate.kind_ = TextPredicate::Kind::any_of;
    predicate.capture_ = arguments[0].value_id;
    for (const TSQueryPredicateStep& step : arguments.subspan(1)) {
      // A capture among the strings is refused, since its id would otherwise be looked up as a
      // string id.
      if (step.type != TSQueryPredicateStepTypeString)
        return std::unexpected(concat("#", name, " takes a capture and one or more strings"));
      predicate.strings_.emplace_back(string_of(step));
    }
    return predicate;
  }

  const TSQuery* query_;
  std::string_view source_;
};

bool TextPredicate::holds(const TSQueryMatch& match, std::string_view text) const {
  switch (kind_) {
    case Kind::equal_text:
      return every_capture(match, capture_, [&](TSNode node) {
        return (node_text(node, text) == strings_.front()) == positive_;
      });
    case Kind::match:
      return every_capture(match, capture_, [&](TSNode node) {
        const std::string_view piece = node_text(node, text);
        // PartialMatch searches anywhere in the node's text: foo is found in xfoo1, and a query
        // has to write ^foo$ to ask for the whole text.
        return RE2::PartialMatch(re2::StringPiece(piece.data(), piece.size()), *regex_) ==
               positive_;
      });
    case Kind::any_of:
      return every_capture(match, capture_, [&](TSNode node) {
        const std::string_view piece = node_text(node, text);
        const bool found = std::ranges::find(strings_, piece) != strings_.end();
        return found == positive_;
      });
    case Kind::equal_capture:
      // Every node of one capture against every node of the other: on a
      // quantified capture each of its nodes must satisfy the predicate.
      return every_capture(match, capture_, [&](TSNode node) {
        // With nodes x and y under one capture and x under the other, #eq? fails on the pair y, x
        // and #not-eq? fails on x, x, so both can be false for one match. If either capture has no
        // node, both hold.
        return every_capture(match, other_capture_, [&](TSNode other) {
          return (node_text(node, text) == node_text(other, text)) == positive_;
        });
      });
  }
  return false;
}

std::expected<std::vector<std::vector<TextPredicate>>, std::string> read_predicates(
    const TSQuery* query, std::string_view source) {
  PredicateReader reader(query, source);
  std::vector<std::vector<TextPredicate>> by_pattern;
  const std::uint32_t pattern_count = ts_query_pattern_count(query);
  for (std::uint32_t pattern = 0; pattern < pattern_count; ++pattern) {
    auto predicates = reader.read_pattern(pattern);
    if (!predicates) return std::unexpected(std::move(predicates.error()));
    // Appended even when empty, so that a position in by_pattern stays the pattern's index in the
    // query.
    by_pattern.push_back(std::move(*predicates));
  }
  return by_pattern;
}

bool all_hold(const std::vector<TextPredicate>& predicates, const TSQueryMatch& match,
              std::string_view text) {
  for (const TextPredicate& predicate : predicates)
    if (!predicate.holds(match, text)) return false;
  return true;
}

}  // namespace qv
