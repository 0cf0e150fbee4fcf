// Native rules that the module offers as Python objects and that a check run
// runs on the syntax tree it already has.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "concat.h"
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

// A stretch of text in the unit of findings: 1-based lines and 1-based byte
// columns, the end excluded.
struct TextSpan {
  std::uint64_t line, col, end_line, end_col;
};

// What a fix template is filled in from: a finding's node and its match's
// captures by name.
struct FixMatch {
  TextSpan node;
  std::vector<std::pair<std::string, TextSpan>> captures;
};

TextSpan span_of(TSNode first, TSNode last);
std::vector<FixMatch> fix_matches_of(const std::vector<FindingMatch>& matches);

// Byte offsets of the top-level nodes of a syntax tree, in order; nothing
// when the tree has an error.
using Statements = std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>>;
Statements top_level_statements(TSNode root);

// What check runs found in a text for a rule with a fix, kept while
// recording is on: the fix matches, which a fix run that asks for those of
// a text just checked then needs no parse for, and the top-level
// statements, which let it check the syntax of only those it changes. Both
// depend on the text alone, whatever path it was checked as. The matches are
// handed out once; turning recording off forgets everything.
class FixMatchMemo {
 public:
  void set_recording(bool on);
  bool recording() const { return recording_.load(std::memory_order_relaxed); }
  void record(std::string_view text, std::vector<FixMatch> matches, Statements statements);
  std::optional<std::vector<FixMatch>> take(std::string_view text);
  Statements statements(std::string_view text);

 private:
  struct Entry {
    std::size_t size;  // of the text, which with its hash names it
    std::optional<std::vector<FixMatch>> matches;
    Statements statements;
  };
  Entry* find(std::string_view text);
  std::atomic<bool> recording_ = false;
  std::mutex mutex_;
  std::unordered_map<std::size_t, Entry> by_hash_;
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
  // A fault of program() as QueryRule() raises it: "rule CODE: <fault>".
  std::string described(const std::string& fault) const {
    return concat("rule ", code(), ": ", fault);
  }
  // The findings of the compiled rule; none, with a warning, for a rule
  // that does not compile.
  TreeRuleOutcome run(std::optional<TSNode> root, std::string_view text,
                      const std::string& path_text) const override;
  // The outcome of a run of program() as run() reports it.
  TreeRuleOutcome report(QueryRuleOutcome outcome, const std::string& path_text) const;
  // Where the check runs keep their fix matches; a rule is otherwise
  // immutable.
  FixMatchMemo& fix_memo() const { return fix_memo_; }

 private:
  QueryRuleSource source_;
  mutable std::once_flag compiled_;
  mutable std::optional<std::expected<QueryRuleProgram, std::string>> program_;
  mutable FixMatchMemo fix_memo_;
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
