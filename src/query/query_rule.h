// A rule declared by a query: its compiled form and its run over one file's
// syntax tree.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "query/compiled_query.h"
#include "query/message_template.h"
#include "query/predicates.h"
#include "violation.h"

namespace qv {

// The relational keys: where a finding's node must (not) stand, what it
// must (not) hold.
enum class Relation { inside, not_inside, has, not_has };
inline constexpr std::array<Relation, 4> kRelations = {Relation::inside, Relation::not_inside,
                                                       Relation::has, Relation::not_has};
// The key's name as the configuration spells it ("not-inside").
std::string_view relation_key(Relation relation);
// The capture a relation's queries must have ("scope" or "part").
std::string_view relation_capture(Relation relation);

struct QueryRuleSource {
  std::string code;
  std::string query;
  std::string message;
  // By Relation; each a list of queries of which any will do.
  std::array<std::vector<std::string>, 4> relations;
};

// How much work one file may cost a rule.
struct QueryBounds {
  // In-progress matches the runtime keeps at once; past it, it drops some.
  std::uint32_t match_limit = 1024;
  // Matches looked at per file.
  std::uint64_t step_limit = 2'000'000;
};

struct QueryRuleOutcome {
  std::vector<Violation> findings;
  // Why the run stopped short, if a bound was hit.
  std::optional<std::string> bound_hit;
};

class QueryRuleProgram {
 public:
  // Compiles the rule, or explains the first fault as
  // "<key>, line L, column C: <what>" or "<key>: <what>".
  static std::expected<QueryRuleProgram, std::string> compile(const QueryRuleSource& source);

  // The rule's findings in the file whose tree `root` is: one per node
  // captured as @finding that the relations allow, in the order of their
  // positions, each reported once with its first match's message.
  QueryRuleOutcome run(TSNode root, std::string_view text, const std::string& path_text,
                       const std::string& code, const QueryBounds& bounds = {}) const;

 private:
  // What the patterns of one part of the combined query contribute.
  struct Part {
    std::optional<Relation> relation;  // none for the main query
    std::uint32_t capture = 0;         // @finding, @scope or @part
  };

  CompiledQuery query_;  // the main query, then every relational query
  std::vector<std::uint32_t> part_of_pattern_;
  std::vector<Part> parts_;
  std::array<bool, 4> uses_{};  // which relations the rule has, by Relation
  std::vector<std::vector<TextPredicate>> predicates_;
  MessageTemplate message_;
};

}  // namespace qv
