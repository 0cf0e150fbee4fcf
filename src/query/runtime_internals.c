// The parsing runtime, compiled as the one translation unit it is designed
// to be (lib.c), followed by the functions of runtime_internals.h, which
// read its internal structures. Only this file may depend on them; the
// runtime's version is pinned, so they cannot change under it.
#include "lib.c"

#include "query/runtime_internals.h"

bool qv_query_pattern_root_kinds(const TSQuery* query, uint32_t pattern, uint8_t* kinds) {
  // The pattern map holds one entry per way a pattern can start: one for a
  // node pattern, one per branch of a top-level alternation.
  uint32_t starts = 0;
  for (uint32_t i = 0; i < query->pattern_map.size; i++) {
    const PatternEntry* entry = &query->pattern_map.contents[i];
    if (entry->pattern_index != pattern) continue;
    const QueryStep* step = &query->steps.contents[entry->step_index];
    const bool one_known_root =
        entry->is_rooted && step->depth == 0 && step->symbol != WILDCARD_SYMBOL &&
        !step->supertype_symbol && !step->field && !step->is_immediate &&
        !ts_language_symbol_metadata(query->language, step->symbol).supertype;
    if (!one_known_root) return false;
    starts++;
  }
  // A disabled pattern (see qv_query_disable_pattern) has no entries left:
  // it starts nowhere.
  if (starts == 0) return true;
  for (uint32_t i = 0; i < query->pattern_map.size; i++) {
    const PatternEntry* entry = &query->pattern_map.contents[i];
    if (entry->pattern_index == pattern) kinds[query->steps.contents[entry->step_index].symbol] = 1;
  }
  return true;
}

bool qv_query_starts_nowhere(const TSQuery* query) { return query->pattern_map.size == 0; }

void qv_query_disable_pattern(TSQuery* query, uint32_t pattern) {
  // The entries of wildcard-rooted patterns come first in the pattern map.
  for (uint32_t i = 0; i < query->pattern_map.size; i++) {
    if (query->pattern_map.contents[i].pattern_index != pattern) continue;
    if (i < query->wildcard_root_pattern_count) query->wildcard_root_pattern_count--;
    array_erase(&query->pattern_map, i);
    i--;
  }
}

// A node whose children are being walked, and where the walk stands in them.
typedef struct {
  const Subtree* children;
  const TSSymbol* aliases;  // by structural child, or NULL
  uint32_t count;
  uint32_t next;
  uint32_t next_structural;
  Length position;  // where the next child starts, less its padding
} WalkFrame;

static WalkFrame walk_frame(const TSLanguage* language, Subtree parent, Length position) {
  return (WalkFrame){
      .children = ts_subtree_children(parent),
      .aliases = ts_language_alias_sequence(language, parent.ptr->production_id),
      .count = parent.ptr->child_count,
      .next = 0,
      .next_structural = 0,
      .position = position,
  };
}

void qv_visit_nodes_of_kinds(TSNode root, const uint8_t* kinds,
                             bool (*visit)(void* context, TSNode node), void* context) {
  if (ts_node_is_null(root)) return;
  if (kinds[ts_node_symbol(root)] && !visit(context, root)) return;
  const Subtree* root_subtree = (const Subtree*)root.id;
  if (ts_subtree_child_count(*root_subtree) == 0) return;

  const TSTree* tree = root.tree;
  const TSLanguage* language = tree->language;
  const Length root_position = {root.context[0], {root.context[1], root.context[2]}};
  // An explicit stack: syntax trees can be deeper than the thread's stack.
  Array(WalkFrame) stack = array_new();
  array_push(&stack, walk_frame(language, *root_subtree, root_position));
  bool going = true;
  while (going && stack.size > 0) {
    WalkFrame* frame = array_back(&stack);
    if (frame->next == frame->count) {
      array_pop(&stack);
      continue;
    }
    // As a tree cursor steps to a child: the parent's position already
    // holds its first child's padding.
    const Subtree* child = &frame->children[frame->next];
    TSSymbol alias = 0;
    if (!ts_subtree_extra(*child)) {
      if (frame->aliases) alias = frame->aliases[frame->next_structural];
      frame->next_structural++;
    }
    if (frame->next > 0) frame->position = length_add(frame->position, ts_subtree_padding(*child));
    const Length start = frame->position;
    frame->position = length_add(frame->position, ts_subtree_size(*child));
    frame->next++;

    if (alias || ts_subtree_visible(*child)) {
      const TSSymbol kind =
          ts_language_public_symbol(language, alias ? alias : ts_subtree_symbol(*child));
      if (kinds[kind]) going = visit(context, ts_node_new(tree, child, start, alias));
    }
    if (ts_subtree_child_count(*child) > 0)
      array_push(&stack, walk_frame(language, *child, start));
  }
  array_delete(&stack);
}

uint32_t qv_query_cursor_matches_in_progress(const TSQueryCursor* cursor) {
  return cursor->states.size;
}
