// A pattern: a snippet of Python, parsed with the engine's grammar, that a
// node of a syntax tree matches when it has the same shape: the same kinds,
// the same text at the leaves, the same children in the same order, where
// metavariables stand for any node ($NAME, $_) or any run of sibling nodes
// ($$$NAME, $$$).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

namespace qv {

struct PatternSource {
  // The snippet; with a selector, the context that holds the pattern's node.
  std::string snippet;
  // The kind of node to pick out of the context (the first in pre-order);
  // empty for a snippet that is the pattern's node itself.
  std::string selector;
};

// The names of the capturing metavariables of a rule's patterns, numbered
// once for all of them, so that one name means one capture across them.
class VariableNames {
 public:
  std::uint32_t intern(std::string_view name);
  std::optional<std::uint32_t> find(std::string_view name) const;
  std::size_t size() const { return names_.size(); }
  const std::string& name(std::uint32_t index) const { return names_[index]; }

 private:
  std::vector<std::string> names_;
};

// A fault of Pattern::compile after the key that names the pattern:
// "<key>, line L, column C: <what>" or "<key>: <what>".
std::string pattern_fault(std::string_view key, std::string_view fault);

class Pattern {
 public:
  enum class Role : std::uint8_t {
    node,  // a node of `symbol`: its text if a leaf, else its children
    one,   // any one named node
    many,  // any run of sibling nodes, maybe empty
  };
  struct Node {
    Role role = Role::node;
    bool named = true;  // false for a token: punctuation, a keyword, an operator
    TSSymbol symbol = 0;
    std::int32_t variable = -1;  // the capture of a metavariable, or -1
    std::string text;            // of a leaf
    std::uint32_t first_child = 0;
    std::uint32_t child_count = 0;
    // The least number of target children the children can match.
    std::uint32_t fixed_children = 0;
  };

  // The pattern, or "line L, column C: <what>" (in the snippet or context),
  // or "<what>". Names of capturing metavariables are numbered in `names`.
  static std::expected<Pattern, std::string> compile(const PatternSource& source,
                                                     VariableNames& names);

  const Node& root() const { return nodes_.front(); }
  std::span<const Node> children(const Node& node) const {
    return {nodes_.data() + node.first_child, node.child_count};
  }
  // The kind of node the pattern can match, or none when its root is a
  // metavariable, which matches a node of any kind.
  std::optional<TSSymbol> root_kind() const {
    if (root().role != Role::node) return std::nullopt;
    return root().symbol;
  }
  // The pattern nodes that follow a run ($$$) and must match, less the
  // tokens written right after the run that it takes in when a node that
  // is not a token follows them: so `f($$$, last)` matches `f(last)`, as
  // one reads it.
  static std::span<const Node> after_run(std::span<const Node> rest);

  // A closing bracket token, before which a trailing comma may stand in
  // the code that a pattern matches.
  static bool is_closing_bracket(const Node& node) {
    return node.role == Role::node && !node.named &&
           (node.text == ")" || node.text == "]" || node.text == "}");
  }

  // The leaf that every node the pattern matches has at the end of its
  // chain of first children (extras left out): `depth` steps down, of
  // `symbol`, with `text`. None when a metavariable or a closing bracket
  // (before which a trailing comma may stand) heads that chain.
  struct LeadingLeaf {
    TSSymbol root;  // the kind of the pattern's own node
    std::uint32_t depth;
    TSSymbol symbol;
    std::string_view text;
  };
  std::optional<LeadingLeaf> leading_leaf() const;

  // The capturing metavariables that the pattern holds.
  const std::vector<std::uint32_t>& variables() const { return variables_; }

 private:
  std::vector<Node> nodes_;  // the root first; each node's children together
  std::vector<std::uint32_t> variables_;
};

}  // namespace qv
