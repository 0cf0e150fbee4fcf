// Matches patterns against the nodes of one file's syntax tree.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "pattern/bindings.h"
#include "pattern/pattern.h"

namespace qv {

class Matcher {
 public:
  explicit Matcher(std::string_view text) : text_(text) {}
  ~Matcher();
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // Whether `node` matches `pattern` with the metavariables already in
  // `bindings` standing for nodes of the same text; on success `bindings`
  // holds the pattern's captures too, on failure it may hold some of them.
  bool match(const Pattern& pattern, TSNode node, Bindings& bindings);

  std::string_view text() const { return text_; }

  // Runs can make a match try many ways to split the children; one match
  // that needs more steps than this fails, and the matcher says so.
  static constexpr std::uint64_t kStepLimit = 1'000'000;
  // Whether a match gave up at the step limit since the last call.
  bool take_gave_up() { return std::exchange(gave_up_, false); }

 private:
  bool match_node(const Pattern& pattern, const Pattern::Node& p, TSNode node, Bindings& bindings,
                  std::size_t depth);
  bool match_run(const Pattern& pattern, std::span<const Pattern::Node> ps,
                 std::span<const TSNode> nodes, Bindings& bindings, std::size_t depth);
  bool bind(const Pattern::Node& p, std::span<const TSNode> run, Bindings& bindings);
  // The node's children less comments and other extras, in a list of its
  // depth that stays valid while deeper lists are filled.
  std::span<const TSNode> children(TSNode node, std::size_t depth);

  std::string_view text_;
  std::uint64_t steps_ = 0;
  bool gave_up_ = false;
  std::deque<std::vector<TSNode>> lists_;
  TSTreeCursor cursor_{};
  bool has_cursor_ = false;
};

}  // namespace qv
