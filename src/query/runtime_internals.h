// Two services of the parsing runtime that its public interface does not
// offer, built into the runtime's own translation unit because they read its
// internal structures: where a query's patterns can start, and a walk that
// finds the nodes of a few kinds without a tree cursor's bookkeeping.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <tree_sitter/api.h>

#ifdef __cplusplus
extern "C" {
#endif

// The number of entries a kind table has: one per possible symbol, the
// error symbol (the largest) included.
#define QV_KIND_TABLE_SIZE 65536u

// Marks in `kinds` (QV_KIND_TABLE_SIZE entries) the kinds of node at which
// pattern `pattern` of `query` can start, and returns true, when every match
// of the pattern has one node of those kinds as its root: the pattern is one
// node pattern, or an alternation of them, of named or anonymous kinds. A
// disabled pattern marks nothing and returns true. Marks nothing and returns
// false for any other pattern (a wildcard or a supertype
// at its root, several top-level nodes, an anchor or a field on its root),
// which only a cursor's own walk of the whole tree matches as the runtime
// defines.
bool qv_query_pattern_root_kinds(const TSQuery* query, uint32_t pattern, uint8_t* kinds);

// Whether no pattern of `query` can start a match: every one is disabled.
bool qv_query_starts_nowhere(const TSQuery* query);

// Stops the runtime's cursor from matching pattern `pattern` of `query`, as
// ts_query_disable_pattern means to; that function leaves the count of
// patterns with a wildcard root as it was, so that disabling one of those
// makes the cursor read past the patterns left.
void qv_query_disable_pattern(TSQuery* query, uint32_t pattern);

// Calls `visit` with each node of `root`'s subtree, `root` included and
// anonymous nodes too, whose kind (ts_node_symbol) is marked in `kinds`, in
// pre-order, until `visit` returns false. The nodes are the ones a tree
// cursor would give.
void qv_visit_nodes_of_kinds(TSNode root, const uint8_t* kinds,
                             bool (*visit)(void* context, TSNode node), void* context);

// The matches the cursor has in progress: its work on each node it enters
// grows with their number.
uint32_t qv_query_cursor_matches_in_progress(const TSQueryCursor* cursor);

#ifdef __cplusplus
}
#endif
