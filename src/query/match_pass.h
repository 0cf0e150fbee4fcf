// One pass of a query over a syntax tree, match by match.
#pragma once

#include <cstdint>
#include <vector>

#include <tree_sitter/api.h>

namespace qv {

// Where a query's matches can start. When every pattern starts at a node of
// a few known kinds, a pass visits just those nodes and matches there alone,
// which costs a fraction of a cursor's walk of every node; otherwise the
// cursor walks the whole tree.
class MatchStarts {
 public:
  // What the walk does at a node of a kind, as bits of its entry.
  static constexpr std::uint8_t kQueryStart = 1;
  static constexpr std::uint8_t kVisit = 2;  // hand it to the pass's NodeVisitor

  MatchStarts() = default;  // not known: the cursor walks the whole tree
  // `visits`, if given, marks the kinds of a NodeVisitor (a table of
  // QV_KIND_TABLE_SIZE entries), which the same walk then stops at too.
  explicit MatchStarts(const TSQuery* query, const std::uint8_t* visits = nullptr);
  bool known() const { return !kinds_.empty(); }
  // Known, and no node of any kind to visit: every pattern is disabled.
  bool nowhere() const { return nowhere_; }
  const std::uint8_t* kinds() const { return kinds_.data(); }

 private:
  std::vector<std::uint8_t> kinds_;  // by symbol; empty when not known
  bool nowhere_ = false;
};

// What a pass hands its matches to, one by one; `take` returns false to end
// the pass. `spend` is told the cursor's work since it was last told, in
// steps (a match found, or a match in progress carried along), and returns
// false to end the pass.
class MatchSink {
 public:
  virtual bool take(const TSQueryMatch& match) = 0;
  virtual bool spend(std::uint64_t /*steps*/) { return true; }

 protected:
  ~MatchSink() = default;
};

// What a pass does besides matching its query: a look at each node of some
// kinds, in the same walk of the tree.
class NodeVisitor {
 public:
  // A table of QV_KIND_TABLE_SIZE entries, by symbol: the kinds to visit.
  virtual const std::uint8_t* kinds() const = 0;
  virtual void visit(TSNode node) = 0;

 protected:
  ~NodeVisitor() = default;
};

// Hands the cursor's matches to `sink` until there are no more (true) or it
// declines a match or more work (false).
bool drain(TSQueryCursor* cursor, MatchSink& sink);

// The matches of `query` below `root` (`root` included), as the runtime's
// cursor finds them, passed to `sink` until it declines one; and each node
// of the visitor's kinds, if there is a visitor (whose kinds `starts` must
// have been made with), passed to it. Returns whether the cursor dropped
// matches at its match limit.
bool run_match_pass(TSQueryCursor* cursor, const TSQuery* query, const MatchStarts& starts,
                    TSNode root, MatchSink& sink, NodeVisitor* visitor = nullptr);

}  // namespace qv
