#include "query/pattern_index.h"

#include <algorithm>

#include "query/runtime_internals.h"
#include "rules/syntax_tree.h"

namespace qv {
namespace {

void write_key(std::string& key, TSSymbol kind, std::uint32_t depth, TSSymbol leaf,
               std::string_view text) {
  key.clear();
  for (const std::uint32_t number : {std::uint32_t{kind}, depth, std::uint32_t{leaf}})
    key.append(reinterpret_cast<const char*>(&number), sizeof number);
  key.append(text);
}

// The first child that is not an extra (a comment, say), as the matcher
// lists children; null when there is none.
TSNode first_child(TSNode node) {
  const std::uint32_t count = ts_node_child_count(node);
  for (std::uint32_t i = 0; i < count; ++i) {
    const TSNode child = ts_node_child(node, i);
    if (!ts_node_is_extra(child)) return child;
  }
  return TSNode{};
}

void add_once(std::vector<std::uint32_t>& list, std::uint32_t value) {
  if (std::ranges::find(list, value) == list.end()) list.push_back(value);
}

}  // namespace

void PatternIndex::mark(TSSymbol kind) {
  if (kinds_.empty()) {
    kinds_.assign(QV_KIND_TABLE_SIZE, 0);
    const std::uint32_t symbols = ts_language_symbol_count(tree_sitter_python());
    unkeyed_by_kind_.resize(symbols);
    leaf_depths_by_kind_.resize(symbols);
  }
  kinds_[kind] = 1;
}

void PatternIndex::add(std::uint32_t member, const PatternRuleProgram& program,
                       const std::uint8_t* kinds) {
  if (kinds[QV_KIND_TABLE_SIZE - 1]) {  // a pattern of any kind: every entry is marked
    for (std::uint32_t kind = 0; kind < QV_KIND_TABLE_SIZE; ++kind) mark(static_cast<TSSymbol>(kind));
    anywhere_.push_back(member);
    return;
  }
  const std::optional<std::vector<Pattern::LeadingLeaf>> leaves = program.leading_leaves();
  for (std::uint32_t kind = 0; kind < QV_KIND_TABLE_SIZE; ++kind) {
    if (!kinds[kind]) continue;
    mark(static_cast<TSSymbol>(kind));
    if (!leaves && kind < unkeyed_by_kind_.size()) unkeyed_by_kind_[kind].push_back(member);
  }
  if (!leaves) return;
  std::string key;
  for (const Pattern::LeadingLeaf& leaf : *leaves) {
    if (leaf.root >= leaf_depths_by_kind_.size()) continue;  // no node has that kind
    add_once(leaf_depths_by_kind_[leaf.root], leaf.depth);
    write_key(key, leaf.root, leaf.depth, leaf.symbol, leaf.text);
    add_once(keyed_[key], member);
  }
}

void PatternIndex::select(TSNode node, std::string_view text, std::string& key,
                          std::vector<std::uint32_t>& members) const {
  members.clear();
  const TSSymbol kind = ts_node_symbol(node);
  if (kind < unkeyed_by_kind_.size()) {
    members = unkeyed_by_kind_[kind];
    bool keyed = false;
    for (const std::uint32_t depth : leaf_depths_by_kind_[kind]) {
      TSNode leaf = node;
      for (std::uint32_t step = 0; step < depth && !ts_node_is_null(leaf); ++step)
        leaf = first_child(leaf);
      if (ts_node_is_null(leaf)) continue;
      write_key(key, kind, depth, ts_node_symbol(leaf), node_text(leaf, text));
      const auto found = keyed_.find(key);
      if (found == keyed_.end()) continue;
      members.insert(members.end(), found->second.begin(), found->second.end());
      keyed = true;
    }
    if (keyed) {
      std::ranges::sort(members);
      members.erase(std::unique(members.begin(), members.end()), members.end());
    }
  }
  members.insert(members.end(), anywhere_.begin(), anywhere_.end());
}

}  // namespace qv
