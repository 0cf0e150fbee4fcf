// What a pattern rule adds to a rule: its patterns (any of which will do),
// the `where` conditions on their captures, the relational conditions given
// by patterns, and a message that names captures as {NAME}.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "pattern/constraints.h"
#include "pattern/matcher.h"
#include "pattern/pattern.h"
#include "pattern/relation.h"

namespace qv {

// The relational keys, in the order of their index in the arrays below.
inline constexpr std::array<std::string_view, 4> kRelationKeys = {"inside", "not-inside", "has",
                                                                  "not-has"};

struct PatternRuleSource {
  std::vector<PatternSource> patterns;
  std::string message;
  std::vector<ConstraintSource> where;
  // By relational key (kRelationKeys): patterns of which any will do.
  std::array<std::vector<RelationPatternSource>, 4> relations;
};

// A capture of a finding's match, by name: a query's capture or a
// pattern's metavariable, from its first node to its last.
struct CapturedSpan {
  std::string name;
  TSNode first;
  TSNode last;
};

// A node that a rule's pattern matched, as far as the pattern rule decides.
struct PatternHit {
  std::string message;
  // The metavariables the match bound to nodes.
  std::vector<CapturedSpan> captures;
  // By relational key: whether one of its patterns holds.
  std::array<bool, 4> related{};
};

class PatternRuleProgram {
 public:
  // The program, or "<key>[ (pattern N)], line L, column C: <what>" for the
  // first fault.
  static std::expected<PatternRuleProgram, std::string> compile(const PatternRuleSource& source);

  // The kinds at which a pattern of the rule can match, marked in a table
  // of QV_KIND_TABLE_SIZE entries.
  void mark_root_kinds(std::uint8_t* kinds) const;

  // The leading leaf of each pattern (see Pattern::leading_leaf), or none
  // when a pattern has none: a node whose chain of first children ends at
  // none of them cannot match.
  std::optional<std::vector<Pattern::LeadingLeaf>> leading_leaves() const;

  // What the rule makes of `node`, if one of its patterns matches there.
  std::optional<PatternHit> try_at(TSNode node, Matcher& matcher) const;

  bool uses(std::size_t relation) const { return !relations_[relation].empty(); }
  // Whether a pattern of the rule has the metavariable NAME (without dollars).
  bool has_variable(std::string_view name) const { return names_.find(name).has_value(); }

 private:
  struct MessagePiece {
    std::string literal;
    std::int64_t variable = -1;
  };
  std::string render(const Bindings& bindings, std::string_view text) const;

  std::vector<Pattern> patterns_;
  VariableNames names_;
  std::vector<Constraint> where_;
  std::array<std::vector<RelationPattern>, 4> relations_;
  std::vector<MessagePiece> message_;
  bool any_kind_ = false;
};

}  // namespace qv
