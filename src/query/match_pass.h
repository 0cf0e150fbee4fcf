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
  MatchStarts() = default;  // not known: the cursor walks the whole tree
  explicit MatchStarts(const TSQuery* query);
  bool known() const { return !kinds_.empty(); }
  const std::uint8_t* kinds() const { return kinds_.data(); }

 private:
  std::vector<std::uint8_t> kinds_;  // by symbol; empty when not known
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

// The matches of `query` below `root` (`root` included), as the runtime's
// cursor finds them, passed to `sink` until it declines one. Returns
// whether the cursor dropped matches at its match limit.
// Hands the cursor's matches to `sink` until there are no more (true) or it
// declines a match or more work (false).
bool drain(TSQueryCursor* cursor, MatchSink& sink);

bool run_match_pass(TSQueryCursor* cursor, const TSQuery* query, const MatchStarts& starts,
                    TSNode root, MatchSink& sink);

}  // namespace qv
