// The built-in rules' common ground: each walks the file's syntax tree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "rule.h"

namespace qv {

// A rule that reports nodes of the syntax tree. Checked on its own, it
// parses the text itself; in a check run it walks the tree the run shares.
class SyntaxTreeRule : public Rule {
 public:
  std::vector<Violation> check(const std::filesystem::path& path,
                               std::string_view text) const final;
  std::vector<Violation> check_file(const FileUnderCheck& file) const final;

  // The rule's findings in a tree parsed from `text`, in source order;
  // `path_text` goes into every finding.
  virtual std::vector<Violation> find(TSNode root, std::string_view text,
                                      const std::string& path_text) const = 0;
};

// A finding of `rule` at the start of `node`: 1-based row, 1-based byte column.
Violation finding_at(TSNode node, const Rule& rule, const std::string& path_text);

}  // namespace qv
