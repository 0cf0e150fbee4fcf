// Native rules that the module offers as Python objects and that a check run
// runs on the syntax tree it already has.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "query/query_rule.h"
#include "violation.h"

namespace qv {

struct TreeRuleOutcome {
  std::vector<Violation> findings;
  std::optional<std::string> warning;  // a whole line for the user
};

class TreeRule {
 public:
  TreeRule(std::string code, bool test_only, bool allow_noqa)
      : code_(std::move(code)), test_only_(test_only), allow_noqa_(allow_noqa) {}
  virtual ~TreeRule() = default;

  const std::string& code() const { return code_; }
  bool test_only() const { return test_only_; }
  bool allow_noqa() const { return allow_noqa_; }

  // The findings in one file; `root` is its syntax tree, or nothing when the
  // text could not be parsed at all.
  virtual TreeRuleOutcome run(std::optional<TSNode> root, std::string_view text,
                              const std::string& path_text) const = 0;

 private:
  std::string code_;
  bool test_only_;
  bool allow_noqa_;
};

// A rule declared by a query and its relations.
class QueryTreeRule final : public TreeRule {
 public:
  // A rule compiled already.
  QueryTreeRule(QueryRuleSource source, QueryRuleProgram program, bool test_only, bool allow_noqa);
  // A rule compiled when it is first needed: one whose source is known to
  // compile, so that a run that checks no file with it does not pay for it.
  QueryTreeRule(QueryRuleSource source, bool test_only, bool allow_noqa);
  const QueryRuleSource& source() const { return source_; }
  // The compiled rule, compiled now if it was not, or its fault as
  // QueryRuleProgram::compile words it. Safe to call from any thread.
  std::expected<const QueryRuleProgram*, std::string> program() const;
  // The findings of the compiled rule; none, with a warning, for a rule
  // that does not compile.
  TreeRuleOutcome run(std::optional<TSNode> root, std::string_view text,
                      const std::string& path_text) const override;
  // The outcome of a run of program() as run() reports it.
  TreeRuleOutcome report(QueryRuleOutcome outcome, const std::string& path_text) const;

 private:
  QueryRuleSource source_;
  mutable std::once_flag compiled_;
  mutable std::optional<std::expected<QueryRuleProgram, std::string>> program_;
};

// One finding at the first syntax error of a file whose tree has one.
class TreeErrorRule final : public TreeRule {
 public:
  explicit TreeErrorRule(std::string code) : TreeRule(std::move(code), false, false) {}
  TreeRuleOutcome run(std::optional<TSNode> root, std::string_view text,
                      const std::string& path_text) const override;
};

// "rule CODE: <reason>" for a code that is not an upper-case letter followed
// by upper-case letters or digits.
std::optional<std::string> check_rule_code(std::string_view code);

}  // namespace qv
