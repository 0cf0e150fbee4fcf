#include "query/owner_index.h"

#include <algorithm>

#include "query/compiled_query.h"
#include "rules/syntax_tree.h"

namespace qv {
namespace {

// The first predicate of the pattern that requires one of a few texts of a
// capture of one node, if any.
const TextPredicate* required_text(const QueryRuleProgram& program, std::uint32_t pattern) {
  for (const TextPredicate& predicate : program.predicates(pattern)) {
    if (predicate.required_texts().empty()) continue;
    if (ts_query_capture_quantifier_for_id(program.query(), pattern, predicate.capture()) ==
        TSQuantifierOne)
      return &predicate;
  }
  return nullptr;
}

}  // namespace

OwnerIndex::OwnerIndex(const TSQuery* joint, const std::vector<Owner>& owners,
                       const std::vector<const QueryRuleProgram*>& programs) {
  for (std::uint32_t position = 0; position < owners.size(); ++position) {
    const auto [member, pattern] = owners[position];
    const QueryRuleProgram& program = *programs[member];
    const TextPredicate* predicate = required_text(program, pattern);
    const std::optional<std::uint32_t> capture =
        predicate ? find_capture(joint, capture_name(program.query(), predicate->capture()))
                  : std::nullopt;
    if (!capture) {
      always_.push_back(position);
      continue;
    }
    auto by = std::ranges::find(by_text_, *capture, &ByText::capture);
    if (by == by_text_.end()) by = by_text_.insert(by_text_.end(), ByText{*capture, {}});
    for (const std::string& text : predicate->required_texts()) {
      std::vector<std::uint32_t>& found = by->positions[text];
      if (found.empty() || found.back() != position) found.push_back(position);
    }
  }
}

void OwnerIndex::select(const TSQueryMatch& match, std::string_view text, std::string& key,
                        std::vector<std::uint32_t>& positions) const {
  positions = always_;
  for (const ByText& by : by_text_) {
    const TSQueryCapture* end = match.captures + match.capture_count;
    const TSQueryCapture* captured = std::find_if(
        match.captures, end, [&](const TSQueryCapture& capture) { return capture.index == by.capture; });
    if (captured == end) continue;
    key.assign(node_text(captured->node, text));
    const auto found = by.positions.find(key);
    if (found != by.positions.end())
      positions.insert(positions.end(), found->second.begin(), found->second.end());
  }
}

}  // namespace qv
