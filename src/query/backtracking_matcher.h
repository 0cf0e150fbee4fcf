// Matching of one pattern by plain backtracking over the syntax tree: every
// way the pattern fits is tried, so a predicate gets to see each assignment
// of nodes to captures. Slower than the runtime's cursor, and used for the
// patterns whose anchors and quantifiers the cursor gets wrong.
//
// The meaning it gives the query language:
// - a node pattern's child patterns match children in order, any children
//   (named or not) lying between them;
// - `.` before the first child pattern: no named child before it; after the
//   last: no named child after it; between two: no named child between them;
// - the repetitions of a quantified child are siblings with no named node
//   between them; a quantifier that matches nothing passes an anchor on, so
//   `(p . (x)* .)` with no repetition matches a `p` without named children;
// - a quantified child that is captured takes whole runs: no adjacent
//   sibling could be one more repetition, at either end, and it matches
//   nothing only where no repetition could start; so a predicate on the
//   capture sees every node of the run;
// - `(_)` and `_` match any named node and any node, but not an ERROR node.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "query/pattern_syntax.h"

namespace qv {

class BacktrackingMatcher {
 public:
  // Called with the captures of each way the pattern matches, in the order
  // of the pattern; returns false to end the search.
  using Found = std::function<bool(std::span<const TSQueryCapture>)>;

  // `budget`: how many (node, pattern) pairs a search may try.
  BacktrackingMatcher(const PatternItem& pattern, std::uint64_t budget)
      : pattern_(pattern), budget_(budget) {}

  // Every match of the pattern rooted at `node`; false when `found` ended
  // the search or the budget ran out.
  bool match_at(TSNode node, const Found& found);
  bool budget_exhausted() const { return exhausted_; }
  std::uint64_t remaining_budget() const { return budget_; }

 private:
  struct Child {
    TSNode node;
    TSFieldId field;
    bool named;
  };
  using Next = std::function<bool(std::size_t from, bool immediate)>;
  using Done = std::function<bool()>;

  bool match_node(const PatternItem& item, TSNode node, const Done& done);
  bool match_entries(const std::vector<Child>& children, const PatternSequence& sequence,
                     std::size_t entry, std::size_t from, bool immediate, const Next& next);
  bool reach(const std::vector<Child>& children, const PatternItem& item, std::size_t from,
             bool immediate, std::vector<std::pair<std::size_t, bool>>& ends);
  bool match_quantified(const std::vector<Child>& children, const PatternItem& item,
                        std::size_t from, bool immediate, const Next& next);
  bool match_repetitions(const std::vector<Child>& children, const PatternItem& item,
                         std::size_t from, bool immediate, const Next& next);
  bool match_run(const std::vector<Child>& children, const PatternItem& item, std::size_t from,
                 bool immediate, bool first, const Next& next);
  bool fits(const PatternItem& item, const Child& child);
  bool match_once(const std::vector<Child>& children, const PatternItem& item, std::size_t from,
                  bool immediate, const Next& next);
  bool with_captures(const PatternItem& item, TSNode node, const Done& done);

  const PatternItem& pattern_;
  std::uint64_t budget_;
  bool exhausted_ = false;
  std::vector<TSQueryCapture> captures_;
};

}  // namespace qv
