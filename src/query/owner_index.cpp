#include "query/owner_index.h"

#include <algorithm>
#include <optional>

#include <re2/re2.h>

#include "query/compiled_query.h"
#include "rules/syntax_tree.h"

namespace qv {
namespace {

// Whether the capture `capture` of the pattern holds one node in every match.
bool captures_one(const QueryRuleProgram& program, std::uint32_t pattern, std::uint32_t capture) {
  return ts_query_capture_quantifier_for_id(program.query(), pattern, capture) == TSQuantifierOne;
}

// The first predicate of the pattern that requires one of a few texts of a
// capture of one node, if any.
const TextPredicate* required_text(const QueryRuleProgram& program, std::uint32_t pattern) {
  for (const TextPredicate& predicate : program.predicates(pattern))
    if (!predicate.required_texts().empty() && captures_one(program, pattern, predicate.capture()))
      return &predicate;
  return nullptr;
}

// The first predicate of the pattern that requires a capture of one node to
// match a regular expression, if any.
const TextPredicate* required_match(const QueryRuleProgram& program, std::uint32_t pattern) {
  for (const TextPredicate& predicate : program.predicates(pattern))
    if (predicate.required_match() && captures_one(program, pattern, predicate.capture()))
      return &predicate;
  return nullptr;
}

// The capture of the joint query that stands for the predicate's capture.
std::optional<std::uint32_t> joint_capture(const TSQuery* joint, const QueryRuleProgram& program,
                                           const TextPredicate& predicate) {
  return find_capture(joint, capture_name(program.query(), predicate.capture()));
}

}  // namespace

OwnerIndex::OwnerIndex(const TSQuery* joint, const std::vector<Owner>& owners,
                       const std::vector<const QueryRuleProgram*>& programs) {
  for (std::uint32_t position = 0; position < owners.size(); ++position) {
    const auto [member, pattern] = owners[position];
    const QueryRuleProgram& program = *programs[member];
    if (const TextPredicate* predicate = required_text(program, pattern)) {
      if (const std::optional<std::uint32_t> capture = joint_capture(joint, program, *predicate)) {
        auto by = std::ranges::find(by_text_, *capture, &ByText::capture);
        if (by == by_text_.end()) by = by_text_.insert(by_text_.end(), ByText{*capture, {}});
        for (const std::string& text : predicate->required_texts()) {
          std::vector<std::uint32_t>& found = by->positions[text];
          if (found.empty() || found.back() != position) found.push_back(position);
        }
        continue;
      }
    }
    if (const TextPredicate* predicate = required_match(program, pattern)) {
      if (const std::optional<std::uint32_t> capture = joint_capture(joint, program, *predicate)) {
        add_by_match(*capture, *predicate->required_match(), position);
        continue;
      }
    }
    always_.push_back(position);
  }
  compile_by_match();
}

void OwnerIndex::add_by_match(std::uint32_t capture, const re2::RE2& regex, std::uint32_t position) {
  auto by = std::ranges::find(by_match_, capture, &ByMatch::capture);
  if (by == by_match_.end()) {
    // The options of the predicates' own expressions, so that the set
    // matches where they do.
    re2::RE2::Options options;
    options.set_log_errors(false);
    by = by_match_.insert(
        by_match_.end(),
        ByMatch{capture, std::make_unique<re2::RE2::Set>(options, re2::RE2::UNANCHORED), {}});
  }
  if (by->regexes->Add(regex.pattern(), nullptr) < 0) {
    always_.push_back(position);
    return;
  }
  by->positions.push_back(position);
}

void OwnerIndex::compile_by_match() {
  // A set that cannot be built (past RE2's memory budget) leaves its rules
  // to judge every match themselves.
  std::erase_if(by_match_, [&](ByMatch& by) {
    if (by.regexes->Compile()) return false;
    always_.insert(always_.end(), by.positions.begin(), by.positions.end());
    return true;
  });
}

namespace {

const TSQueryCapture* find_captured(const TSQueryMatch& match, std::uint32_t capture) {
  const TSQueryCapture* end = match.captures + match.capture_count;
  const TSQueryCapture* captured = std::find_if(
      match.captures, end, [&](const TSQueryCapture& each) { return each.index == capture; });
  return captured == end ? nullptr : captured;
}

}  // namespace

void OwnerIndex::select(const TSQueryMatch& match, std::string_view text, Scratch& scratch,
                        std::vector<std::uint32_t>& positions) const {
  positions = always_;
  for (const ByText& by : by_text_) {
    const TSQueryCapture* captured = find_captured(match, by.capture);
    if (!captured) continue;
    scratch.key.assign(node_text(captured->node, text));
    const auto found = by.positions.find(scratch.key);
    if (found != by.positions.end())
      positions.insert(positions.end(), found->second.begin(), found->second.end());
  }
  for (const ByMatch& by : by_match_) {
    const TSQueryCapture* captured = find_captured(match, by.capture);
    if (!captured) continue;
    const std::string_view piece = node_text(captured->node, text);
    re2::RE2::Set::ErrorInfo error{};
    scratch.found.clear();
    if (by.regexes->Match(re2::StringPiece(piece.data(), piece.size()), &scratch.found, &error)) {
      for (int regex : scratch.found) positions.push_back(by.positions[static_cast<std::size_t>(regex)]);
    } else if (error.kind != re2::RE2::Set::kNoError) {
      // The set gave up (out of memory): every rule of it judges the match.
      positions.insert(positions.end(), by.positions.begin(), by.positions.end());
    }
  }
}

}  // namespace qv
