/*
 * Compiles a snippet of Python into a flat list of pattern nodes that the matcher walks.
 * Pattern::compile substitutes the metavariables, parses the text, rejects syntax errors, picks
 * the node that is the pattern and hands it to Builder, which copies the tree and turns
 * placeholders back into metavariables. Names are interned in a table the caller passes in, so
 * several patterns can share capture numbers. leading_leaf then derives from the finished list a
 * leaf that a matching node must have.
 */
#include "pattern/pattern.h"

#include <algorithm>

#include "concat.h"
#include "pattern/metavariables.h"
#include "query/compiled_query.h"
#include "rules/first_syntax_error.h"
#include "rules/syntax_tree.h"

namespace qv {

// Names are only ever appended, so an index once given out stays valid.
std::uint32_t VariableNames::intern(std::string_view name) {
  if (std::optional<std::uint32_t> known = find(name)) return *known;
  names_.emplace_back(name);
  return static_cast<std::uint32_t>(names_.size() - 1);
}

std::optional<std::uint32_t> VariableNames::find(std::string_view name) const {
  const auto at = std::ranges::find(names_, name);
  if (at == names_.end()) return std::nullopt;
  return static_cast<std::uint32_t>(at - names_.begin());
}

// For `f($$$, last)` the rest is `,` `last` `)`: the comma is dropped and `last` `)` remain. For
// `f($$$)` the rest is `)` alone; with nothing but tokens left, it is returned whole, so the
// bracket must still match.
std::span<const Pattern::Node> Pattern::after_run(std::span<const Node> rest) {
  std::size_t tokens = 0;
  while (tokens < rest.size() && rest[tokens].role == Role::node && !rest[tokens].named) ++tokens;
  return tokens < rest.size() ? rest.subspan(tokens) : rest;
}

std::string pattern_fault(std::string_view key, std::string_view fault) {
  return concat(key, fault.starts_with("line ") ? ", " : ": ", fault);
}

namespace {

// Deeper patterns than this are refused rather than risking the stack of
// the recursive match.
constexpr std::uint32_t kMaxDepth = 256;

// The children that count: comments and other extras are skipped on both
// sides of a match.
std::vector<TSNode> structural_children(TSNode node) {
  std::vector<TSNode> children;
  const std::uint32_t count = ts_node_child_count(node);
  for (std::uint32_t i = 0; i < count; ++i) {
    const TSNode child = ts_node_child(node, i);
    if (!ts_node_is_extra(child)) children.push_back(child);
  }
  return children;
}

// Compares byte ranges only: a wrapper node and its single child have the same span but are
// different nodes.
bool same_span(TSNode a, TSNode b) {
  return ts_node_start_byte(a) == ts_node_start_byte(b) && ts_node_end_byte(a) == ts_node_end_byte(b);
}

// Copies a syntax tree into nodes_, where a node refers to its children by index. It keeps
// references to the snippet and the name table, which must outlive it; compile moves the two
// result vectors out after build succeeds.
class Builder {
 public:
  Builder(const SubstitutedSnippet& snippet, std::string_view original, VariableNames& names)
      : snippet_(snippet), original_(original), names_(names) {}

  std::expected<void, std::string> build(TSNode top) {
    // The root takes slot 0 before convert appends anything, as Pattern::root() expects it there.
    nodes_.emplace_back();
    if (auto built = convert(top, 0, 0); !built) return built;
    if (nodes_.front().role == Pattern::Role::many)
      return std::unexpected(at(top, "a $$$ metavariable cannot be a whole pattern"));
    return {};
  }

  std::string at(TSNode node, std::string_view what) const {
    // The tree was parsed from the substituted text, so the offset is mapped back before it is
    // described in terms of the original.
    return concat(describe_position(original_, snippet_.original_offset(ts_node_start_byte(node))),
                  ": ", what);
  }

  std::vector<Pattern::Node> nodes_;
  std::vector<std::uint32_t> variables_;

 private:
  // Fills in nodes_[index] from `node`, and its children after the nodes
  // already made.
  std::expected<void, std::string> convert(TSNode node, std::uint32_t index, std::uint32_t depth) {
    if (depth > kMaxDepth) return std::unexpected(at(node, "the pattern is nested too deeply"));
    const std::string_view text = node_text(node, snippet_.text());
    // Checked before the children, so the outermost node whose whole text is the placeholder
    // becomes the metavariable, together with any wrappers around the identifier.
    if (std::optional<Metavariable> variable = snippet_.metavariable(text)) {
      Pattern::Node& out = nodes_[index];
      out.role = variable->multi ? Pattern::Role::many : Pattern::Role::one;
      if (variable->captures()) {
        out.variable = static_cast<std::int32_t>(names_.intern(variable->name));
        if (std::ranges::find(variables_, out.variable) == variables_.end())
          variables_.push_back(static_cast<std::uint32_t>(out.variable));
      }
      return {};
    }
    const std::vector<TSNode> children = structural_children(node);
    const auto first = static_cast<std::uint32_t>(nodes_.size());
    {
      // The reference lives in its own block because the resize below may move the nodes and leave
      // it dangling.
      Pattern::Node& out = nodes_[index];
      out.symbol = ts_node_symbol(node);
      out.named = ts_node_is_named(node);
      if (children.empty()) out.text = text;
      out.first_child = first;
      out.child_count = static_cast<std::uint32_t>(children.size());
    }
    // Reserves all child slots at once, so that siblings stay adjacent and deeper nodes come after
    // them. A root with two children has them in slots 1 and 2, and the first grandchild goes to
    // slot 3.
    nodes_.resize(nodes_.size() + children.size());
    for (std::uint32_t i = 0; i < children.size(); ++i)
      if (auto built = convert(children[i], first + i, depth + 1); !built) return built;
    // Count what the children need at least, as the match walks them.
    std::span<const Pattern::Node> rest(nodes_.data() + first, children.size());
    // The arguments of `f($$$, last)` are `(` `$$$` `,` `last` `)`: the run and its comma need
    // nothing, which leaves 3. The count must use after_run as match_run does, or the matcher's
    // early exit would refuse nodes that match.
    std::uint32_t fixed = 0;
    while (!rest.empty()) {
      if (rest.front().role == Pattern::Role::many) {
        rest = Pattern::after_run(rest.subspan(1));
        continue;
      }
      ++fixed;
      rest = rest.subspan(1);
    }
    nodes_[index].fixed_children = fixed;
    return {};
  }

  const SubstitutedSnippet& snippet_;
  std::string_view original_;
  VariableNames& names_;
};

// The first node of kind `symbol` in pre-order.
std::optional<TSNode> find_kind(TSNode root, TSSymbol symbol) {
  std::optional<TSNode> found;
  walk_preorder(root, [&](TSNode node, TSNode) {
    // Keeps the first hit if the walk calls again after it.
    if (found) return false;
    if (ts_node_symbol(node) == symbol) found = node;
    return !found;
  });
  return found;
}

}  // namespace

// On failure `names` may already hold names from the part of the pattern that was converted.
std::expected<Pattern, std::string> Pattern::compile(const PatternSource& source,
                                                     VariableNames& names) {
  const SubstitutedSnippet snippet = SubstitutedSnippet::of(source.snippet);
  std::optional<Tree> tree = parse_python(snippet.text());
  if (!tree) return std::unexpected("the snippet could not be parsed");
  const TSNode module = ts_tree_root_node(tree->get());
  Builder builder(snippet, source.snippet, names);
  // Checked before a node is chosen, so an error anywhere in the context is refused, even outside
  // the selected node.
  if (std::optional<TSNode> error = first_syntax_error(module))
    return std::unexpected(builder.at(*error, "invalid syntax"));

  TSNode top;
  if (!source.selector.empty()) {
    const TSSymbol symbol = ts_language_symbol_for_name(
        tree_sitter_python(), source.selector.data(),
        static_cast<std::uint32_t>(source.selector.size()), true);
    if (symbol == 0) return std::unexpected(concat("selector: unknown node kind \"", source.selector, "\""));
    std::optional<TSNode> selected = find_kind(module, symbol);
    if (!selected)
      return std::unexpected(concat("selector: no node of kind \"", source.selector, "\" in the context"));
    top = *selected;
  } else {
    const std::vector<TSNode> statements = structural_children(module);
    if (statements.empty()) return std::unexpected("the pattern is empty");
    if (statements.size() > 1)
      return std::unexpected(builder.at(
          statements[1], "more than one node: a pattern is one node (pick one out of a "
                         "larger snippet with a context and a selector)"));
    top = statements.front();
    // A statement that is one expression stands for the expression.
    for (;;) {
      // `$X + 1` parses as an expression statement around a binary operator of the same span;
      // stepping inside lets the pattern match within larger expressions. `pass` stays a
      // statement, as its only child is an unnamed token. A node picked by a selector is not
      // unwrapped.
      const std::vector<TSNode> children = structural_children(top);
      if (children.size() != 1 || !ts_node_is_named(children.front()) ||
          !same_span(children.front(), top))
        break;
      top = children.front();
    }
  }
  if (auto built = builder.build(top); !built) return std::unexpected(built.error());
  Pattern pattern;
  pattern.nodes_ = std::move(builder.nodes_);
  pattern.variables_ = std::move(builder.variables_);
  return pattern;
}

// For `os.path(x)` the chain is call, attribute, identifier: depth 2 and text "os". A childless
// root is its own leaf at depth 0. The text is a view into the pattern's node, so the result must
// not outlive the pattern.
std::optional<Pattern::LeadingLeaf> Pattern::leading_leaf() const {
  const Node* node = &root();
  std::uint32_t depth = 0;
  if (node->role != Role::node) return std::nullopt;
  while (node->child_count > 0) {
    node = &children(*node).front();
    ++depth;
    if (node->role != Role::node || is_closing_bracket(*node)) return std::nullopt;
  }
  return LeadingLeaf{root().symbol, depth, node->symbol, node->text};
}

}  // namespace qv
