/*
 * Turns the source form of one `where` condition into a checked Constraint, then tests it against
 * what a match bound. compile resolves the metavariable to its index, compiles the regular
 * expressions and looks up the node kind, so that a fault surfaces as an error string before
 * matching starts. holds reads the text conditions from the captured source bytes and the kind
 * condition from the captured nodes; all conditions given must pass.
 */
#include "pattern/constraints.h"

#include <algorithm>

#include <re2/re2.h>

#include "concat.h"
#include "rules/syntax_tree.h"

namespace qv {
namespace {

std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_regex(std::string_view key,
                                                                         const std::string& text) {
  RE2::Options options;
  // The fault goes back to the caller as text, so RE2 need not log it as well.
  options.set_log_errors(false);
  auto regex = std::make_shared<const RE2>(re2::StringPiece(text.data(), text.size()), options);
  if (!regex->ok())
    return std::unexpected(concat(key, ": invalid regular expression \"", text, "\": ", regex->error()));
  return regex;
}

bool searches(const re2::RE2& regex, std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), regex);
}

}  // namespace

std::expected<Constraint, std::string> Constraint::compile(const ConstraintSource& source,
                                                           const VariableNames& names) {
  Constraint constraint;
  // A lookup, not intern: a name that no pattern has captured is an error here and must not become
  // a new variable.
  const std::optional<std::uint32_t> variable = names.find(source.variable);
  if (!variable)
    return std::unexpected(concat("names no capturing metavariable of the rule's patterns"));
  constraint.variable_ = *variable;
  if (source.match) {
    auto regex = compile_regex("match", *source.match);
    if (!regex) return std::unexpected(regex.error());
    constraint.match_ = std::move(*regex);
  }
  if (source.not_match) {
    auto regex = compile_regex("not-match", *source.not_match);
    if (!regex) return std::unexpected(regex.error());
    constraint.not_match_ = std::move(*regex);
  }
  // No text is in an empty list: the rule could never match.
  if (source.any_of && source.any_of->empty())
    return std::unexpected("any-of: an empty list, which no text is in");
  constraint.any_of_ = source.any_of;
  // An empty list is accepted here, unlike for any-of: it excludes no text.
  constraint.not_any_of_ = source.not_any_of;
  if (source.kind) {
    // The last argument asks for named kinds, so a token such as "(" is not found; 0 is the answer
    // for an unknown name.
    const TSSymbol symbol = ts_language_symbol_for_name(
        tree_sitter_python(), source.kind->data(), static_cast<std::uint32_t>(source.kind->size()),
        true);
    if (symbol == 0) return std::unexpected(concat("kind: unknown node kind \"", *source.kind, "\""));
    constraint.kind_ = symbol;
  }
  return constraint;
}

bool Constraint::holds(const Bindings& bindings, std::string_view text) const {
  // Of several patterns, one that lacks the metavariable is not constrained.
  if (!bindings.bound(variable_)) return true;
  const std::string_view captured = bindings.text(variable_, text);
  if (match_ && !searches(*match_, captured)) return false;
  if (not_match_ && searches(*not_match_, captured)) return false;
  // The whole captured text must equal an entry: with the list "a", "b", a capture of "ab" fails.
  if (any_of_ && std::ranges::find(*any_of_, captured) == any_of_->end()) return false;
  if (not_any_of_ && std::ranges::find(*not_any_of_, captured) != not_any_of_->end()) return false;
  if (kind_) {
    // Every node of a run, and a run of none fails.
    const Bindings::Capture& capture = bindings[variable_];
    if (ts_node_is_null(capture.first)) return false;
    // Walks the siblings from first to last, both included. Extras such as comments may lie
    // between the matched nodes, since the matcher leaves them out of the run, so their kind is
    // not checked.
    for (TSNode node = capture.first;; node = ts_node_next_sibling(node)) {
      if (ts_node_is_null(node)) return false;
      if (!ts_node_is_extra(node) && ts_node_symbol(node) != *kind_) return false;
      if (ts_node_eq(node, capture.last)) break;
    }
  }
  return true;
}

}  // namespace qv
