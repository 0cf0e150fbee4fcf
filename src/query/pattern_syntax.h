// One pattern of a query read into a tree of its constructs, for the
// backtracking matcher. Reads the constructs the README documents (node
// kinds, wildcards, tokens, fields, negated fields, anchors, quantifiers,
// alternations, groups, captures); predicates are skipped, the runtime
// already holds them by pattern.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

namespace qv {

enum class Quantifier { one, optional, zero_or_more, one_or_more };

struct PatternItem;

// The child patterns of a node pattern or a group, in order.
struct PatternSequence {
  struct Entry {
    bool anchored_before = false;  // a `.` before it
    std::vector<PatternItem> item;  // exactly one; a vector to allow recursion
  };
  std::vector<Entry> entries;
  bool anchored_after = false;  // a `.` after the last entry
};

struct PatternItem {
  enum class Form {
    kind,           // (kind ...) or "token"
    named_any,      // (_ ...)
    any,            // _
    alternation,    // [ ... ]
    group,          // ( (a) (b) ): a sequence of siblings
  };
  Form form = Form::kind;
  TSSymbol symbol = 0;                     // kind
  bool token = false;                      // kind: an anonymous node's, "token"
  TSFieldId field = 0;                     // the field that must hold the node, or 0
  std::vector<TSFieldId> negated_fields;   // kind, named_any
  PatternSequence children;                // kind, named_any: children; group: members
  std::vector<PatternItem> alternatives;   // alternation
  Quantifier quantifier = Quantifier::one;
  std::vector<std::uint32_t> captures;     // capture ids of the query
};

// The pattern `text` (one pattern of `query`, as ts_query_start_byte_for_pattern
// and ts_query_end_byte_for_pattern delimit it) as one item, or nothing when
// it uses what the backtracking matcher does not take: several top-level
// nodes, a quantifier at the top, supertypes, MISSING, captures or fields on
// groups, an anchor at the end of a group.
std::optional<PatternItem> read_pattern(const TSQuery* query, std::string_view text);

// Whether the item or a part of it is captured.
bool holds_captures(const PatternItem& item);

// Whether the runtime's cursor can get the pattern wrong: a quantified child
// that is captured or stands next to an anchor; an alternation, a group, `_`
// or a token next to an anchor; an anchor after a child pattern that could
// stand at more than one place; a wildcard root whose children may all be
// absent.
bool needs_backtracking(const PatternItem& pattern);

}  // namespace qv
