#include "query/match_pass.h"

#include "query/runtime_internals.h"

namespace qv {

MatchStarts::MatchStarts(const TSQuery* query) : kinds_(QV_KIND_TABLE_SIZE, 0) {
  for (std::uint32_t pattern = 0; pattern < ts_query_pattern_count(query); ++pattern) {
    if (!qv_query_pattern_root_kinds(query, pattern, kinds_.data())) {
      kinds_.clear();
      return;
    }
  }
}

namespace {

struct StartsPass {
  TSQueryCursor* cursor;
  const TSQuery* query;
  MatchSink& sink;
  bool limit_exceeded = false;

  // Matches the patterns that start at `node`, and no others: the cursor
  // descends only as far as its matches in progress need.
  bool match_at(TSNode node) {
    ts_query_cursor_exec(cursor, query, node);
    if (!drain(cursor, sink)) return false;
    limit_exceeded = limit_exceeded || ts_query_cursor_did_exceed_match_limit(cursor);
    return true;
  }
};

}  // namespace

bool drain(TSQueryCursor* cursor, MatchSink& sink) {
  TSQueryMatch match;
  for (;;) {
    const bool found = ts_query_cursor_next_match(cursor, &match);
    // The cursor carried every match in progress along to get here: with
    // many of them, each match costs that much work.
    if (!sink.spend(std::uint64_t{1} + qv_query_cursor_matches_in_progress(cursor))) return false;
    if (!found) return true;
    if (!sink.take(match)) return false;
  }
}

bool run_match_pass(TSQueryCursor* cursor, const TSQuery* query, const MatchStarts& starts,
                    TSNode root, MatchSink& sink) {
  if (!starts.known()) {
    ts_query_cursor_set_max_start_depth(cursor, UINT32_MAX);
    ts_query_cursor_exec(cursor, query, root);
    drain(cursor, sink);
    return ts_query_cursor_did_exceed_match_limit(cursor);
  }
  ts_query_cursor_set_max_start_depth(cursor, 0);
  StartsPass pass{cursor, query, sink};
  qv_visit_nodes_of_kinds(
      root, starts.kinds(),
      [](void* context, TSNode node) { return static_cast<StartsPass*>(context)->match_at(node); },
      &pass);
  return pass.limit_exceeded;
}

}  // namespace qv
