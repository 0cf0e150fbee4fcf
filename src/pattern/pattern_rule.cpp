/*
 * Compiles a rule made of patterns, conditions, relations and a message, and tries it at single
 * nodes. The patterns share one name table, so a capture has the same index in the conditions, the
 * relations and the message. mark_root_kinds and leading_leaves describe which nodes could match
 * at all, while try_at does the matching and builds the hit. What relations find is recorded in
 * the hit and does not suppress it.
 */
#include "pattern/pattern_rule.h"

#include <algorithm>

#include "concat.h"
#include "query/runtime_internals.h"

namespace qv {
namespace {

// Counts from 1, and only when there is a choice: "pattern" for a single one, "pattern (pattern
// 2)" for the second of several.
std::string numbered(std::string_view key, std::size_t index, std::size_t count) {
  return count == 1 ? std::string(key) : concat(key, " (pattern ", index + 1, ")");
}

}  // namespace

std::expected<PatternRuleProgram, std::string> PatternRuleProgram::compile(
    const PatternRuleSource& source) {
  PatternRuleProgram program;
  if (source.patterns.empty()) return std::unexpected("pattern: an empty list of patterns");
  for (std::size_t i = 0; i < source.patterns.size(); ++i) {
    auto pattern = Pattern::compile(source.patterns[i], program.names_);
    if (!pattern)
      return std::unexpected(pattern_fault(numbered("pattern", i, source.patterns.size()), pattern.error()));
    // One pattern with a metavariable as its root is enough to make the rule apply to nodes of any
    // kind.
    program.any_kind_ = program.any_kind_ || !pattern->root_kind();
    program.patterns_.push_back(std::move(*pattern));
  }
  // `where` names the captures of the rule's own patterns, whose match it
  // decides before any relation is looked at.
  for (const ConstraintSource& where : source.where) {
    auto constraint = Constraint::compile(where, program.names_);
    if (!constraint) return std::unexpected(concat("where.", where.variable, ": ", constraint.error()));
    program.where_.push_back(std::move(*constraint));
  }
  for (std::size_t r = 0; r < kRelationKeys.size(); ++r) {
    const auto& relations = source.relations[r];
    // The position in kRelationKeys decides the direction: the first two look inside, the later
    // ones has. try_at also relies on these positions, so the keys cannot be reordered alone.
    const auto direction = r < 2 ? RelationPattern::Direction::inside : RelationPattern::Direction::has;
    for (std::size_t i = 0; i < relations.size(); ++i) {
      auto relation = RelationPattern::compile(relations[i], direction, program.names_);
      if (!relation)
        return std::unexpected(
            concat(numbered(kRelationKeys[r], i, relations.size()), ": ", relation.error()));
      program.relations_[r].push_back(std::move(*relation));
    }
  }

  // "{NAME}" names a capture; "{{" and "}}" are braces.
  const std::string_view message = source.message;
  std::string literal;
  auto end_literal = [&] {
    if (!literal.empty()) program.message_.push_back({std::move(literal), -1});
    // A moved-from string has an unspecified value, so it is cleared before it is filled again.
    literal.clear();
  };
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    // Doubled braces are tested first, or the single-brace cases below would take them. "{{{X}}}"
    // gives a literal "{", the capture X and a literal "}".
    if ((c == '{' || c == '}') && i + 1 < message.size() && message[i + 1] == c) {
      literal.push_back(c);
      ++i;
      continue;
    }
    if (c == '}') return std::unexpected("message: a single \"}\" (write \"}}\" for a brace)");
    if (c != '{') {
      literal.push_back(c);
      continue;
    }
    const std::size_t close = message.find('}', i + 1);
    if (close == std::string_view::npos)
      return std::unexpected("message: an unclosed \"{\" (write \"{{\" for a brace)");
    const std::string_view name = message.substr(i + 1, close - i - 1);
    const std::optional<std::uint32_t> variable = program.names_.find(name);
    if (!variable)
      return std::unexpected(concat("message: {", name, "} names no metavariable of the patterns"));
    end_literal();
    program.message_.push_back({{}, *variable});
    // The loop's own increment then steps past the closing brace.
    i = close;
  }
  end_literal();
  return program;
}

// Entries are only set, not cleared, so the caller supplies an initialised table of
// QV_KIND_TABLE_SIZE entries.
void PatternRuleProgram::mark_root_kinds(std::uint8_t* kinds) const {
  if (any_kind_) {
    std::fill(kinds, kinds + QV_KIND_TABLE_SIZE, std::uint8_t{1});
    return;
  }
  for (const Pattern& pattern : patterns_) kinds[*pattern.root_kind()] = 1;
}

std::optional<std::vector<Pattern::LeadingLeaf>> PatternRuleProgram::leading_leaves() const {
  std::vector<Pattern::LeadingLeaf> leaves;
  for (const Pattern& pattern : patterns_) {
    std::optional<Pattern::LeadingLeaf> leaf = pattern.leading_leaf();
    // A single pattern without a leaf voids the whole list, since a filter built from the others
    // would miss its matches. The views in the list point into patterns_.
    if (!leaf) return std::nullopt;
    leaves.push_back(*leaf);
  }
  return leaves;
}

// Tries the patterns in order; the first that matches and meets every condition gives the hit, so
// a node yields at most one.
std::optional<PatternHit> PatternRuleProgram::try_at(TSNode node, Matcher& matcher) const {
  const TSSymbol symbol = ts_node_symbol(node);
  for (const Pattern& pattern : patterns_) {
    const std::optional<TSSymbol> kind = pattern.root_kind();
    if (kind && *kind != symbol) continue;
    // Fresh for each pattern, because a failed match may leave some captures bound.
    Bindings bindings(names_.size());
    if (!matcher.match(pattern, node, bindings)) continue;
    const bool allowed = std::ranges::all_of(
        where_, [&](const Constraint& c) { return c.holds(bindings, matcher.text()); });
    if (!allowed) continue;
    PatternHit hit;
    for (std::size_t r = 0; r < relations_.size(); ++r) {
      for (const RelationPattern& relation : relations_[r]) {
        // Works on a copy, so a relation that fails leaves no bindings behind. One relation of a
        // list is enough; the bindings kept from list 0 are already in force for the lists after
        // it.
        Bindings related = bindings;
        if (!relation.holds(node, matcher, related)) continue;
        hit.related[r] = true;
        // What a relation that must hold bound may be named in the message.
        if (r == 0 || r == 2) bindings = std::move(related);
        break;
      }
    }
    hit.message = render(bindings, matcher.text());
    // Variables of other patterns stay unbound and an empty run has no nodes, so neither is
    // reported as a capture.
    for (std::uint32_t variable = 0; variable < names_.size(); ++variable) {
      const Bindings::Capture& capture = bindings[variable];
      if (capture.bound && !ts_node_is_null(capture.first))
        hit.captures.push_back({names_.name(variable), capture.first, capture.last});
    }
    return hit;
  }
  return std::nullopt;
}

std::string PatternRuleProgram::render(const Bindings& bindings, std::string_view text) const {
  std::string out;
  for (const MessagePiece& piece : message_) {
    if (piece.variable < 0) {
      out += piece.literal;
      continue;
    }
    const std::string_view captured = bindings.text(static_cast<std::uint32_t>(piece.variable), text);
    // Keeps the message on one line: a capture that breaks after "foo(" contributes just "foo(".
    // Without a line break the search gives npos and the whole text is taken.
    out += captured.substr(0, captured.find_first_of("\r\n"));
  }
  return out;
}

}  // namespace qv
