// A relational condition given by a pattern: a node must stand inside (or
// hold) a node that matches the pattern, with the metavariables the rule's
// own pattern bound standing for the same text.
#pragma once

#include <expected>
#include <string>

#include <tree_sitter/api.h>

#include "pattern/bindings.h"
#include "pattern/matcher.h"
#include "pattern/pattern.h"

namespace qv {

struct RelationPatternSource {
  PatternSource pattern;
  // The field of the related node in which the relation holds: for
  // `inside`, the field of the enclosing node that holds the node; for
  // `has`, the field of the node that holds the part. Empty: any.
  std::string field;
  // Whether to look past the nearest node (the parent, or the children):
  // "end" (true) looks at every ancestor or descendant.
  bool stop_by_end = true;
};

class RelationPattern {
 public:
  enum class Direction { inside, has };

  static std::expected<RelationPattern, std::string> compile(const RelationPatternSource& source,
                                                             Direction direction,
                                                             VariableNames& names);

  // Whether a related node of `node` matches; on success `bindings` holds
  // that match's captures too.
  bool holds(TSNode node, Matcher& matcher, Bindings& bindings) const;

 private:
  bool holds_inside(TSNode node, Matcher& matcher, Bindings& bindings) const;
  bool holds_has(TSNode node, Matcher& matcher, Bindings& bindings) const;
  bool try_match(TSNode candidate, Matcher& matcher, Bindings& bindings) const;

  Pattern pattern_;
  Direction direction_ = Direction::inside;
  TSFieldId field_ = 0;  // 0: any
  bool stop_by_end_ = true;
};

}  // namespace qv
