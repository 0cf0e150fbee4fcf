/*
 * Searches for the ways a pattern fits a node by passing continuations: each matcher calls its
 * continuation for a fit, and the continuation matches what remains. A return of true means "go on
 * searching", even where nothing fitted, and false ends the whole search. `captures_` is a stack
 * that grows on the way into a continuation and shrinks on the way out. The budget is shared by
 * all steps and by successive calls of `match_at`; once it runs out, `exhausted_` stays set.
 */
#include "query/backtracking_matcher.h"

namespace qv {

bool BacktrackingMatcher::match_at(TSNode node, const Found& found) {
  captures_.clear();
  // The span shows the live stack, so `found` must copy any captures it wants to keep after it
  // returns.
  const Done report = [&] { return found(captures_); };
  if (pattern_.form != PatternItem::Form::alternation) return with_captures(pattern_, node, report);
  for (const PatternItem& alternative : pattern_.alternatives)
    if (!with_captures(alternative, node, report)) return false;
  return true;
}

// Matches `node` against `item` and, for each way it fits, adds the item's
// captures of the node while `done` runs.
bool BacktrackingMatcher::with_captures(const PatternItem& item, TSNode node, const Done& done) {
  // The captures are pushed after the children have matched, so `(a (b) @x) @y` reports x before
  // y.
  return match_node(item, node, [&] {
    for (std::uint32_t id : item.captures) captures_.push_back({node, id});
    const bool going = done();
    // They are popped even when the search ends, so the stack is balanced for whoever called.
    captures_.resize(captures_.size() - item.captures.size());
    return going;
  });
}

bool BacktrackingMatcher::match_node(const PatternItem& item, TSNode node, const Done& done) {
  if (exhausted_) return false;
  // A budget of 2 admits two calls; the third sets `exhausted_`, and its false unwinds the search.
  if (budget_ == 0) {
    exhausted_ = true;
    return false;
  }
  --budget_;
  switch (item.form) {
    case PatternItem::Form::kind:
      // A mismatch returns true, since other ways may still fit.
      if (ts_node_symbol(node) != item.symbol) return true;
      break;
    case PatternItem::Form::named_any:
      if (!ts_node_is_named(node) || ts_node_is_error(node)) return true;
      break;
    case PatternItem::Form::any:
      if (ts_node_is_error(node)) return true;
      break;
    case PatternItem::Form::alternation:
    case PatternItem::Form::group:
      return true;  // never a single node's pattern
  }
  // A negated field rules the node out as soon as one child stands in it.
  for (TSFieldId field : item.negated_fields)
    if (!ts_node_is_null(ts_node_child_by_field_id(node, field))) return true;
  const PatternSequence& sequence = item.children;
  if (sequence.entries.empty()) return done();

  // The children are listed with their fields, since backtracking returns to the same positions
  // again and again.
  std::vector<Child> children;
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      const TSNode child = ts_tree_cursor_current_node(&cursor);
      children.push_back({child, ts_tree_cursor_current_field_id(&cursor), ts_node_is_named(child)});
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return match_entries(children, sequence, 0, 0, false, [&](std::size_t, bool) { return done(); });
}

// Matches entries `entry`... of `sequence` to children from `from` on;
// `immediate`: no named child may be skipped before the next match.
bool BacktrackingMatcher::match_entries(const std::vector<Child>& children,
                                        const PatternSequence& sequence, std::size_t entry,
                                        std::size_t from, bool immediate, const Next& next) {
  if (entry == sequence.entries.size()) {
    // A trailing anchor rejects this way if a named child is left over; unnamed ones do not
    // matter.
    if (sequence.anchored_after)
      for (std::size_t c = from; c < children.size(); ++c)
        if (children[c].named) return true;
    // `immediate` is handed on because the sequence may be a group, whose pending anchor then
    // binds what follows it.
    return next(from, immediate);
  }
  const PatternSequence::Entry& current = sequence.entries[entry];
  const PatternItem& item = current.item[0];
  const Next rest = [&](std::size_t after, bool still_immediate) {
    return match_entries(children, sequence, entry + 1, after, still_immediate, next);
  };
  // In `(p . (x)* (y))` the anchor stands before x. If x matches nothing, `immediate` is still
  // true for y, which must then be the first named child.
  const bool anchored = immediate || current.anchored_before;
  if (holds_captures(item)) return match_quantified(children, item, from, anchored, rest);
  // Nothing of the item is captured: only where it ends matters, so each
  // end is tried once, however many ways lead there.
  std::vector<std::pair<std::size_t, bool>> ends;
  // `reach` returns false only when the budget ran out, since its own continuations never stop the
  // search.
  if (!reach(children, item, from, anchored, ends)) return false;
  for (const auto& [after, still_immediate] : ends)
    if (!rest(after, still_immediate)) return false;
  return true;
}

// Where an item that captures nothing can end, from `from` on: each end
// once, in `ends`.
bool BacktrackingMatcher::reach(const std::vector<Child>& children, const PatternItem& item,
                                std::size_t from, bool immediate,
                                std::vector<std::pair<std::size_t, bool>>& ends) {
  // Two flags for each position, one per value of `immediate`, with a position past the last
  // child: 3 children need 8 flags, and end 3 with `immediate` set uses flag 7.
  std::vector<std::uint8_t> seen(2 * (children.size() + 1), 0);
  const auto add = [&](std::size_t after, bool still_immediate) {
    if (!seen[2 * after + still_immediate]) {
      seen[2 * after + still_immediate] = 1;
      ends.emplace_back(after, still_immediate);
    }
    return true;
  };
  // Matching nothing consumes no child, so a pending anchor stays pending.
  if (item.quantifier == Quantifier::optional || item.quantifier == Quantifier::zero_or_more)
    add(from, immediate);
  if (item.quantifier != Quantifier::zero_or_more && item.quantifier != Quantifier::one_or_more)
    return match_once(children, item, from, immediate, add);
  // Repetitions: a breadth-first search over where each one can end.
  std::vector<std::size_t> starts = {from};
  std::vector<std::uint8_t> started(children.size() + 1, 0);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t start = starts[i];
    // The first repetition obeys the caller's anchor; later ones must follow with no named child
    // between. For `(x)*` over three x without an anchor, start 0 already reaches ends 1, 2 and 3,
    // and starts 1 to 3 add none.
    const bool going = match_once(children, item, start, i == 0 ? immediate : true,
                                  [&](std::size_t after, bool) {
                                    add(after, false);
                                    // An empty repetition is not queued, and each position is
                                    // queued once, which bounds the search.
                                    if (after != start && !started[after]) {
                                      started[after] = 1;
                                      starts.push_back(after);
                                    }
                                    return true;
                                  });
    if (!going) return false;
  }
  return true;
}

bool BacktrackingMatcher::match_quantified(const std::vector<Child>& children,
                                           const PatternItem& item, std::size_t from,
                                           bool immediate, const Next& next) {
  if (item.quantifier == Quantifier::one) return match_once(children, item, from, immediate, next);
  // A captured quantifier takes whole runs, so that its predicates see them:
  // nothing only where no repetition can start.
  if (holds_captures(item) && item.form != PatternItem::Form::group) {
    bool can_start = false;
    for (std::size_t c = from; c < children.size() && !can_start; ++c) {
      // The test comes before the break, because the first named child may itself start the run.
      can_start = fits(item, children[c]);
      if (immediate && children[c].named) break;
    }
    // `fits` also answers false when the budget is gone, so `can_start` means nothing then.
    if (exhausted_) return false;
    // With nothing to start on, `+` fails here and the search goes on, while `?` and `*` match
    // nothing and keep the anchor.
    if (!can_start) return item.quantifier == Quantifier::one_or_more || next(from, immediate);
    if (item.quantifier == Quantifier::optional)
      return match_once(children, item, from, immediate, next);
    return match_run(children, item, from, immediate, true, next);
  }
  switch (item.quantifier) {
    case Quantifier::one: break;
    case Quantifier::optional:
      return match_once(children, item, from, immediate, next) && next(from, immediate);
    case Quantifier::zero_or_more:
      return next(from, immediate) && match_repetitions(children, item, from, immediate, next);
    case Quantifier::one_or_more:
      return match_repetitions(children, item, from, immediate, next);
  }
  return true;
}

// One or more repetitions of `item`, each after the previous one with no
// named node between them.
bool BacktrackingMatcher::match_repetitions(const std::vector<Child>& children,
                                            const PatternItem& item, std::size_t from,
                                            bool immediate, const Next& next) {
  return match_once(children, item, from, immediate, [&](std::size_t after, bool) {
    // Each length is offered before a longer one is tried.
    if (!next(after, false)) return false;
    // A repetition that matched no child would repeat forever.
    return after == from || match_repetitions(children, item, after, true, next);
  });
}

// A run of repetitions of a single-node `item` that no adjacent sibling
// could extend, at either end.
bool BacktrackingMatcher::match_run(const std::vector<Child>& children, const PatternItem& item,
                                    std::size_t from, bool immediate, bool first,
                                    const Next& next) {
  return match_once(children, item, from, immediate, [&](std::size_t after, bool) {
    if (first) {
      // Looks back from the matched child to the nearest named one, no further than `from`. For x
      // x x from 0, a start at the second x is dropped because the first fits, so only the run of
      // all three is reported.
      for (std::size_t c = after - 1; c-- > from;) {
        if (fits(item, children[c])) return !exhausted_;
        if (children[c].named) break;
      }
    }
    bool extends = false;
    for (std::size_t c = after; c < children.size() && !extends; ++c) {
      extends = fits(item, children[c]);
      if (children[c].named) break;
    }
    if (exhausted_) return false;
    // Only a run that cannot grow reaches `next`; otherwise the next repetition is taken first.
    if (!extends) return next(after, false);
    return match_run(children, item, after, true, false, next);
  });
}

// Whether `child` matches `item` in some way.
bool BacktrackingMatcher::fits(const PatternItem& item, const Child& child) {
  if (item.form == PatternItem::Form::alternation) {
    for (const PatternItem& alternative : item.alternatives)
      if (fits(alternative, child)) return true;
    return false;
  }
  if (item.field != 0 && child.field != item.field) return false;
  bool found = false;
  // The result is ignored, since false can mean either a fit or a spent budget. Callers that rely
  // on a negative answer check `exhausted_`.
  match_node(item, child.node, [&] {
    found = true;
    return false;
  });
  return found;
}

bool BacktrackingMatcher::match_once(const std::vector<Child>& children, const PatternItem& item,
                                     std::size_t from, bool immediate, const Next& next) {
  if (item.form == PatternItem::Form::alternation) {
    // Alternatives go through `match_quantified` because each may carry its own quantifier.
    for (const PatternItem& alternative : item.alternatives)
      if (!match_quantified(children, alternative, from, immediate, next)) return false;
    return true;
  }
  // A group has no node of its own, so its entries are matched among the same siblings.
  if (item.form == PatternItem::Form::group)
    return match_entries(children, item.children, 0, from, immediate, next);
  for (std::size_t c = from; c < children.size(); ++c) {
    const Child& child = children[c];
    if (item.field == 0 || child.field == item.field) {
      // Taking a child satisfies the anchor, so `next` starts after it with `immediate` false.
      if (!with_captures(item, child.node, [&] { return next(c + 1, false); })) return false;
    }
    // An anchored item may take the first named child but not pass it; unnamed children before it
    // may be skipped.
    if (immediate && child.named) break;
  }
  return true;
}

}  // namespace qv
