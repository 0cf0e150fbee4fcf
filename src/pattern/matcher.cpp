#include "pattern/matcher.h"

#include "rules/syntax_tree.h"

namespace qv {
namespace {

bool is_comma(TSNode node) {
  static const TSSymbol comma = ts_language_symbol_for_name(tree_sitter_python(), ",", 1, false);
  return ts_node_symbol(node) == comma;
}

}  // namespace

Matcher::~Matcher() {
  if (has_cursor_) ts_tree_cursor_delete(&cursor_);
}

bool Matcher::match(const Pattern& pattern, TSNode node, Bindings& bindings) {
  steps_ = 0;
  return match_node(pattern, pattern.root(), node, bindings, 0);
}

std::span<const TSNode> Matcher::children(TSNode node, std::size_t depth) {
  if (lists_.size() <= depth) lists_.resize(depth + 1);
  std::vector<TSNode>& list = lists_[depth];
  list.clear();
  if (!has_cursor_) {
    cursor_ = ts_tree_cursor_new(node);
    has_cursor_ = true;
  } else {
    ts_tree_cursor_reset(&cursor_, node);
  }
  // A cursor steps from child to child; ts_node_child would search from the
  // first child each time.
  if (ts_tree_cursor_goto_first_child(&cursor_)) {
    do {
      const TSNode child = ts_tree_cursor_current_node(&cursor_);
      if (!ts_node_is_extra(child)) list.push_back(child);
    } while (ts_tree_cursor_goto_next_sibling(&cursor_));
  }
  return list;
}

bool Matcher::bind(const Pattern::Node& p, std::span<const TSNode> run, Bindings& bindings) {
  if (p.variable < 0) return true;
  const auto variable = static_cast<std::uint32_t>(p.variable);
  Bindings::Capture capture;
  if (!run.empty()) {
    capture.first = run.front();
    capture.last = run.back();
    capture.start = ts_node_start_byte(run.front());
    capture.end = ts_node_end_byte(run.back());
  }
  if (bindings.bound(variable)) {
    // A metavariable met again must stand for the same text.
    const std::string_view before = bindings.text(variable, text_);
    const std::string_view now =
        capture.end <= text_.size() ? text_.substr(capture.start, capture.end - capture.start)
                                    : std::string_view();
    return before == now;
  }
  bindings.bind(variable, capture);
  return true;
}

bool Matcher::match_node(const Pattern& pattern, const Pattern::Node& p, TSNode node,
                         Bindings& bindings, std::size_t depth) {
  if (++steps_ > kStepLimit) {
    gave_up_ = true;
    return false;
  }
  switch (p.role) {
    case Pattern::Role::one:
      return ts_node_is_named(node) && bind(p, {&node, 1}, bindings);
    case Pattern::Role::many:
      return bind(p, {&node, 1}, bindings);
    case Pattern::Role::node:
      break;
  }
  if (ts_node_symbol(node) != p.symbol) return false;
  if (p.child_count == 0) return node_text(node, text_) == p.text;
  // A node with fewer children (extras included) than the pattern's
  // children need cannot match: a quick answer for most nodes that do not.
  if (ts_node_child_count(node) < p.fixed_children) return false;
  return match_run(pattern, pattern.children(p), children(node, depth), bindings, depth + 1);
}

bool Matcher::match_run(const Pattern& pattern, std::span<const Pattern::Node> ps,
                        std::span<const TSNode> nodes, Bindings& bindings, std::size_t depth) {
  while (!ps.empty() && ps.front().role != Pattern::Role::many) {
    // A trailing comma says nothing: the pattern need not write it.
    if (nodes.size() >= 2 && Pattern::is_closing_bracket(ps.front()) && is_comma(nodes.front()))
      nodes = nodes.subspan(1);
    if (nodes.empty() || !match_node(pattern, ps.front(), nodes.front(), bindings, depth))
      return false;
    ps = ps.subspan(1);
    nodes = nodes.subspan(1);
  }
  if (ps.empty()) return nodes.empty();
  const Pattern::Node& run = ps.front();
  ps = Pattern::after_run(ps.subspan(1));
  if (ps.empty()) return bind(run, nodes, bindings);
  // The shortest run that lets the rest match: backtrack over the lengths.
  // When no other run follows, the rest matches as many nodes as it has
  // (or one more, a trailing comma), which leaves two lengths to try.
  std::size_t fixed_after = 0;
  bool run_after = false;
  for (std::span<const Pattern::Node> rest = ps; !rest.empty();) {
    if (rest.front().role == Pattern::Role::many) {
      run_after = true;
      rest = Pattern::after_run(rest.subspan(1));
    } else {
      ++fixed_after;
      rest = rest.subspan(1);
    }
  }
  if (fixed_after > nodes.size()) return false;
  const std::size_t longest = nodes.size() - fixed_after;
  const std::size_t shortest = run_after || longest == 0 ? 0 : longest - 1;
  for (std::size_t length = shortest; length <= longest; ++length) {
    if (steps_ > kStepLimit) return false;
    Bindings attempt = bindings;
    if (bind(run, nodes.first(length), attempt) &&
        match_run(pattern, ps, nodes.subspan(length), attempt, depth)) {
      bindings = std::move(attempt);
      return true;
    }
  }
  return false;
}

}  // namespace qv
