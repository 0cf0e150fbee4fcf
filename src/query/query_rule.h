// A rule declared by a query: its compiled form and its run over one file's
// syntax tree.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <tree_sitter/api.h>

#include "concat.h"
#include "pattern/matcher.h"
#include "pattern/pattern_rule.h"
#include "query/compiled_query.h"
#include "query/match_pass.h"
#include "query/message_template.h"
#include "query/node_spans.h"
#include "query/pattern_syntax.h"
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
  std::string query;  // empty for a pattern rule
  std::string message;
  // By Relation; each a list of queries of which any will do (beside the
  // patterns of the same key of a pattern rule).
  std::array<std::vector<std::string>, 4> relations;
  // A pattern rule's patterns, `where` and relational patterns, in place of
  // `query`; its `message` is the pattern rule's.
  std::optional<PatternRuleSource> pattern = std::nullopt;
  // The text that replaces a finding's node, "{name}" standing for a
  // capture's text, and whether applying it may change what the code does.
  std::optional<std::string> fix;
  bool fix_unsafe = false;
};

// How much work one file may cost a rule.
struct QueryBounds {
  // In-progress matches the runtime keeps at once; past it, it drops some.
  std::uint32_t match_limit = 1024;
  // Matches looked at per file.
  std::uint64_t step_limit = 2'000'000;
  // The cursor's work per file, in MatchSink::spend's steps: a base of a
  // few hundred milliseconds, and more for a larger file, whose work grows
  // with its size whatever the query.
  std::uint64_t work_limit = 4'000'000;
  std::uint64_t work_per_byte = 64;
  std::uint64_t work_for(std::size_t text_bytes) const {
    return work_limit + work_per_byte * std::uint64_t{text_bytes};
  }
  // Asked now and then during a run; true ends it at once, without findings
  // (the caller knows why).
  bool (*interrupted)() = nullptr;
};

// A finding's node and the captures of the match that found it.
struct FindingMatch {
  TSNode node;
  std::vector<CapturedSpan> captures;
};

struct QueryRuleOutcome {
  std::vector<Violation> findings;
  // Per finding, in the same order.
  std::vector<FindingMatch> matches;
  // Why the run stopped short, if a bound was hit.
  std::optional<std::string> bound_hit;
};

// A query cursor that frees itself, bounded by the match limit.
class QueryCursor {
 public:
  explicit QueryCursor(const QueryBounds& bounds);
  TSQueryCursor* get() const { return cursor_.get(); }

 private:
  struct Deleter {
    void operator()(TSQueryCursor* cursor) const { ts_query_cursor_delete(cursor); }
  };
  std::unique_ptr<TSQueryCursor, Deleter> cursor_;
};

class QueryRuleProgram {
 public:
  // Compiles the rule, or explains the first fault as
  // "<key>, line L, column C: <what>" or "<key>: <what>".
  // `backtrack_all` (for tests) matches every pattern that the backtracking
  // matcher reads by backtracking, not just those the runtime gets wrong.
  static std::expected<QueryRuleProgram, std::string> compile(const QueryRuleSource& source,
                                                              bool backtrack_all = false);

  // The rule's findings in the file whose tree `root` is: one per node
  // captured as @finding that the relations allow, in the order of their
  // positions, each reported once with its first match's message.
  QueryRuleOutcome run(TSNode root, std::string_view text, const std::string& path_text,
                       const std::string& code, const QueryBounds& bounds = {}) const;

  // The text of the query that `query()` compiled from.
  const std::string& source() const { return source_; }
  const TSQuery* query() const { return query_.get(); }
  // Where matches start: the query's starts, and a pattern rule's root
  // kinds marked MatchStarts::kVisit.
  const MatchStarts& starts() const { return starts_; }
  // A pattern rule's own part, or null for a rule of a query alone.
  const PatternRuleProgram* pattern() const { return pattern_.get(); }
  // The kinds at which pattern() can match (QV_KIND_TABLE_SIZE entries), or
  // null.
  const std::uint8_t* pattern_kinds() const { return pattern_ ? pattern_kinds_.data() : nullptr; }
  // The text predicates of pattern `pattern` of query().
  const std::vector<TextPredicate>& predicates(std::uint32_t pattern) const {
    return predicates_[pattern];
  }
  // The patterns of query() that the runtime's cursor would get wrong: they
  // are disabled in query() and matched by backtracking instead.
  std::vector<std::uint32_t> backtracking_patterns() const;
  // Whether every finding comes from a pattern matched by backtracking (the
  // rule has no pattern() and each pattern of its main query is one of
  // those): then when they are matched, before or after the cursor's
  // patterns of the relations, changes nothing.
  bool finds_by_backtracking_only() const;

  // What one file's matches of query() come to, match by match, for a run
  // that drives the cursor itself.
  class Collector final : public MatchSink {
   public:
    Collector(const QueryRuleProgram& program, std::string_view text, const QueryBounds& bounds);
    // Takes one match, with the pattern and capture ids of query(); false
    // once the step bound is hit, and from then on.
    bool take(const TSQueryMatch& match) override;
    // Takes a node that the rule's pattern matched.
    void take(TSNode node, PatternHit hit);
    bool spend(std::uint64_t steps) override;
    // Notes that a match of the pattern gave up at its step limit.
    void pattern_gave_up() { pattern_gave_up_ = true; }
    bool stopped() const { return stopped_; }
    // Ends the run as if this collector's work bound had been hit.
    void stop_for_work() { stop(concat("more than ", work_limit_, " steps of work")); }
    // Ends the run as the step bound does.
    void stop_for_steps() { stop(concat("more than ", bounds_.step_limit, " matches")); }
    const QueryBounds& bounds() const { return bounds_; }
    QueryRuleOutcome finish(const std::string& path_text, const std::string& code,
                            bool match_limit_hit);

   private:
    // A finding's node, told apart from every other node of the tree.
    struct NodeKey {
      const void* id;
      std::uint32_t start;
      friend bool operator==(const NodeKey&, const NodeKey&) = default;
    };
    struct NodeKeyHash {
      std::size_t operator()(const NodeKey& key) const {
        return std::hash<const void*>()(key.id) ^ (std::size_t{key.start} << 1);
      }
    };
    struct Candidate {
      TSNode node;
      std::string message;
      std::array<bool, 4> related{};  // by Relation: a pattern of it holds
      std::vector<TSQueryCapture> captures;  // of a query's match
      std::vector<CapturedSpan> bound;       // of a pattern's
    };
    bool allowed(const Candidate& candidate) const;
    // A query match's captures by name.
    std::vector<CapturedSpan> spans_of(const std::vector<TSQueryCapture>& captures) const;
    void stop(std::string reason) {
      stopped_ = true;
      stop_reason_ = std::move(reason);
    }

    const QueryRuleProgram& program_;
    std::string_view text_;
    const QueryBounds& bounds_;
    std::uint64_t steps_ = 0;
    std::uint64_t work_ = 0;
    std::uint64_t work_limit_;
    bool stopped_ = false;
    std::string stop_reason_;
    bool pattern_gave_up_ = false;
    std::vector<Candidate> candidates_;
    // The candidate of each finding's node, by index.
    std::unordered_map<NodeKey, std::size_t, NodeKeyHash> seen_;
    std::array<NodeSpans, 4> related_;
  };

 public:
  // Hands `collector` the matches of the patterns that backtracking matches
  // below `root`; a run calls it after the runtime's pass.
  void match_backtracking(TSNode root, Collector& collector) const;
  // The kinds at which those patterns can match (QV_KIND_TABLE_SIZE
  // entries), or null when the rule has none.
  const std::uint8_t* backtracking_kinds() const {
    return backtracking_.empty() ? nullptr : backtracking_kinds_.data();
  }
  // The same at one node of those kinds, spending from `budget` (the
  // matcher's steps left for the file); false once the collector takes no
  // more matches.
  bool match_backtracking_at(TSNode node, Collector& collector, std::uint64_t& budget) const;
  // The same for rules alike but for their predicates, which share the
  // matcher's work: each match goes to every collector that is not null,
  // and a collector that takes no more matches is set to null. False once
  // all are null.
  bool match_backtracking_at(TSNode node, std::span<Collector*> collectors,
                             std::uint64_t& budget) const;

 private:
  // What the patterns of one part of the combined query contribute.
  struct Part {
    std::optional<Relation> relation;  // none for the main query
    std::uint32_t capture = 0;         // @finding, @scope or @part
  };

  CompiledQuery query_;  // the main query, then every relational query
  MatchStarts starts_;
  std::string source_;
  std::vector<std::uint32_t> part_of_pattern_;
  std::vector<Part> parts_;
  std::array<bool, 4> uses_{};  // which relations the rule has, by Relation
  std::vector<std::vector<TextPredicate>> predicates_;
  MessageTemplate message_;
  std::shared_ptr<const PatternRuleProgram> pattern_;
  std::vector<std::uint8_t> pattern_kinds_;
  struct BacktrackingPattern {
    std::uint32_t pattern;
    PatternItem item;
  };
  void take_backtracking_patterns(bool backtrack_all);
  std::vector<BacktrackingPattern> backtracking_;
  std::vector<std::uint8_t> backtracking_kinds_;  // by symbol: where they can start
};

}  // namespace qv
