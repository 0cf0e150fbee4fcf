#include "query/match_pass.h"

#include "query/runtime_internals.h"

namespace qv {

MatchStarts::MatchStarts(const TSQuery* query, const std::uint8_t* visits)
    : kinds_(QV_KIND_TABLE_SIZE, 0) {
  for (std::uint32_t pattern = 0; pattern < ts_query_pattern_count(query); ++pattern) {
    if (!qv_query_pattern_root_kinds(query, pattern, kinds_.data())) {
      kinds_.clear();
      return;
    }
  }
  if (visits)
    for (std::size_t kind = 0; kind < kinds_.size(); ++kind)
      if (visits[kind]) kinds_[kind] |= kVisit;
  // A visitor's table marks some kind, or it would not be given.
  nowhere_ = !visits && qv_query_starts_nowhere(query);
}

namespace {

struct StartsPass {
  TSQueryCursor* cursor;
  const TSQuery* query;
  MatchSink& sink;
  const std::uint8_t* kinds;
  NodeVisitor* visitor;
  bool limit_exceeded = false;

  bool at(TSNode node) {
    const std::uint8_t what = kinds[ts_node_symbol(node)];
    if ((what & MatchStarts::kVisit) && visitor) visitor->visit(node);
    return !(what & MatchStarts::kQueryStart) || match_at(node);
  }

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
                    TSNode root, MatchSink& sink, NodeVisitor* visitor) {
  if (!starts.known()) {
    if (visitor) {
      // The cursor walks the tree its own way: the visitor needs a walk.
      qv_visit_nodes_of_kinds(
          root, visitor->kinds(),
          [](void* context, TSNode node) {
            static_cast<NodeVisitor*>(context)->visit(node);
            return true;
          },
          visitor);
    }
    ts_query_cursor_set_max_start_depth(cursor, UINT32_MAX);
    ts_query_cursor_exec(cursor, query, root);
    drain(cursor, sink);
    return ts_query_cursor_did_exceed_match_limit(cursor);
  }
  if (starts.nowhere()) return false;
  ts_query_cursor_set_max_start_depth(cursor, 0);
  StartsPass pass{cursor, query, sink, starts.kinds(), visitor};
  qv_visit_nodes_of_kinds(
      root, starts.kinds(),
      [](void* context, TSNode node) { return static_cast<StartsPass*>(context)->at(node); },
      &pass);
  return pass.limit_exceeded;
}

}  // namespace qv
