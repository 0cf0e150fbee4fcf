#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "concat.h"
#include "query/compiled_query.h"
#include "query/match_pass.h"
#include "query/query_rule.h"
#include "query/query_set.h"
#include "rules/first_syntax_error.h"
#include "rules/syntax_tree.h"
#include "tree_rule.h"

namespace qv {
namespace {

// (line, column, message) of each finding.
using Found = std::tuple<std::uint64_t, std::uint64_t, std::string>;

QueryRuleProgram compiled(const QueryRuleSource& source) {
  auto program = QueryRuleProgram::compile(source);
  if (!program) ADD_FAILURE() << program.error();
  return std::move(*program);
}

QueryRuleOutcome run(const QueryRuleSource& source, std::string_view text,
                     const QueryBounds& bounds = {}) {
  const QueryRuleProgram program = compiled(source);
  const std::optional<Tree> tree = parse_python(text);
  return program.run(ts_tree_root_node(tree->get()), text, "a.py", source.code, bounds);
}

std::vector<Found> found(const QueryRuleSource& source, std::string_view text) {
  std::vector<Found> out;
  for (const Violation& v : run(source, text).findings) out.emplace_back(v.line, v.col, v.message);
  return out;
}

std::string error_of(const QueryRuleSource& source) {
  auto program = QueryRuleProgram::compile(source);
  return program ? "compiled" : program.error();
}

QueryRuleSource rule(std::string query, std::string message = "m") {
  return {"X1", std::move(query), std::move(message), {}};
}

QueryRuleSource with(QueryRuleSource source, Relation relation, std::vector<std::string> queries) {
  source.relations[static_cast<std::size_t>(relation)] = std::move(queries);
  return source;
}

TEST(QueryRuleTest, FillsEveryFieldOfAFinding) {
  const QueryRuleOutcome outcome =
      run(rule(R"((call function: (identifier) @fn (#eq? @fn "print")) @finding)",
               "call of {fn}() left"),
          "x = 1\nif x:\n    print(x)\n");
  ASSERT_EQ(outcome.findings.size(), 1u);
  EXPECT_EQ(outcome.findings[0], (Violation{"a.py", 3, 5, "X1", "call of print() left"}));
  EXPECT_FALSE(outcome.bound_hit);
}

TEST(QueryRuleTest, ReportsANodeOnceWithItsFirstMessageInPositionOrder) {
  // Two patterns find the same call; the second pattern's finding comes
  // first in the file.
  const QueryRuleSource source = rule(
      "(call function: (identifier) @f (#eq? @f \"b\")) @finding\n"
      "(call function: (identifier) @g) @finding",
      "{f}{g}");
  EXPECT_EQ(found(source, "a()\nb()\n"),
            (std::vector<Found>{{1, 1, "a"}, {2, 1, "b"}}));
}

TEST(QueryRuleTest, MessageTakesTheFirstLineOfTheFirstCaptureAndBraces) {
  EXPECT_EQ(found(rule("(call arguments: (argument_list (_) @arg)) @finding", "{{{arg}}}"),
                  "f([\n  1], 2)\n"),
            (std::vector<Found>{{1, 1, "{[}"}}));
  EXPECT_EQ(found(rule("(call (identifier)? @none) @finding", "<{none}>"), "a.b()\n"),
            (std::vector<Found>{{1, 1, "<>"}}));
}

struct PredicateCase {
  const char* query;
  std::vector<Found> expected;
};

class PredicateTest : public testing::TestWithParam<PredicateCase> {};

// Each finding's message is the text of @n. (A predicate belongs inside the
// pattern's parentheses.)
constexpr std::string_view kNames = "alpha = beta\nbeta = beta\ngamma = delta\n";

TEST_P(PredicateTest, SelectsMatchesByText) {
  const std::string query =
      std::string("(assignment left: (identifier) @n right: (identifier) @r ") + GetParam().query +
      ") @finding";
  EXPECT_EQ(found(rule(query, "{n}"), kNames), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Predicates, PredicateTest,
    testing::Values(
        PredicateCase{R"((#eq? @n "beta"))", {{2, 1, "beta"}}},
        PredicateCase{R"((#not-eq? @n "beta"))", {{1, 1, "alpha"}, {3, 1, "gamma"}}},
        PredicateCase{"(#eq? @n @r)", {{2, 1, "beta"}}},
        PredicateCase{"(#not-eq? @n @r)", {{1, 1, "alpha"}, {3, 1, "gamma"}}},
        // An unanchored search.
        PredicateCase{R"((#match? @n "mm"))", {{3, 1, "gamma"}}},
        PredicateCase{R"((#match? @n "^[ab]"))", {{1, 1, "alpha"}, {2, 1, "beta"}}},
        PredicateCase{R"((#not-match? @n "a$"))", {}},
        PredicateCase{R"((#any-of? @n "alpha" "gamma"))", {{1, 1, "alpha"}, {3, 1, "gamma"}}},
        PredicateCase{R"((#not-any-of? @n "alpha" "gamma"))", {{2, 1, "beta"}}},
        PredicateCase{R"((#eq? @n "beta") (#eq? @r "beta"))", {{2, 1, "beta"}}},
        // The query's first string is empty: no text equals it.
        PredicateCase{R"((#eq? @n ""))", {}},
        PredicateCase{R"((#not-any-of? @n "" "beta"))", {{1, 1, "alpha"}, {3, 1, "gamma"}}}));

TEST(QueryRuleTest, APredicateOnAQuantifiedCaptureHoldsForEveryNode) {
  const QueryRuleSource source =
      rule(R"((block (expression_statement)+ @s (#match? @s "^f")) @finding)");
  // Every statement of the first block starts with f; not so the second.
  EXPECT_EQ(found(source, "if a:\n    f()\n    f()\nif b:\n    f()\n    g()\n"),
            (std::vector<Found>{{2, 5, "m"}}));
}

TEST(QueryRuleTest, SupportsTheLanguageOfQueries) {
  // A negated field, an anchor, an alternation and a wildcard.
  EXPECT_EQ(found(rule("(function_definition !return_type) @finding"),
                  "def f(): pass\ndef g() -> int: pass\n"),
            (std::vector<Found>{{1, 1, "m"}}));
  EXPECT_EQ(found(rule("(block . (expression_statement (string)) @finding)"),
                  "def f():\n    'doc'\n    'not doc'\n"),
            (std::vector<Found>{{2, 5, "m"}}));
  EXPECT_EQ(found(rule("[(pass_statement) (break_statement)] @finding"),
                  "for x in y:\n    pass\n    break\n"),
            (std::vector<Found>{{2, 5, "m"}, {3, 5, "m"}}));
}

// What a query finds, as the lines of its findings, one case a row: the
// anchors, quantifiers and alternations that the runtime's cursor alone gets
// wrong, and predicates on quantified captures.
struct MatchingCase {
  const char* query;
  const char* text;
  std::vector<std::uint64_t> lines;
};

class QueryMatchingTest : public testing::TestWithParam<MatchingCase> {};

std::vector<std::uint64_t> lines(const QueryRuleSource& source, std::string_view text);

TEST_P(QueryMatchingTest, FindsWhatTheQuerySays) {
  EXPECT_EQ(lines(rule(GetParam().query), GetParam().text), GetParam().lines)
      << GetParam().query;
}

constexpr const char* kLastArguments = "f(g(), 1)\nf(1, g())\nf(1, x)\nf(x)\n";
constexpr const char* kArguments = "f(y, z)\nf(y, 1)\nf()\nf(1)\nf(x, y)\nf(y, x, z)\nf(y, k=x, z)\n";

INSTANTIATE_TEST_SUITE_P(
    AnchorsQuantifiersAlternations, QueryMatchingTest,
    testing::Values(
        // An anchor after an alternation holds for every alternative.
        MatchingCase{"(call arguments: (argument_list [(identifier) (call)] .)) @finding",
                     kLastArguments, {2, 3, 4}},
        MatchingCase{"(call arguments: (argument_list [(call) (identifier)] .)) @finding",
                     kLastArguments, {2, 3, 4}},
        MatchingCase{"(argument_list . [(call) (identifier)] @a) @finding", kLastArguments, {1, 4}},
        // Quantifiers between anchors span every named child; an anchor
        // passes over the commas.
        MatchingCase{"(argument_list . (identifier)+ @a .) @finding", kArguments, {1, 5, 6}},
        MatchingCase{"(argument_list . (identifier)* @a .) @finding", kArguments, {1, 3, 5, 6}},
        MatchingCase{R"((argument_list . (identifier)* @a . (#not-eq? @a "x")) @finding)",
                     kArguments, {1, 3}},
        MatchingCase{"(argument_list (identifier)+ @a . (integer)) @finding", kArguments, {2}},
        MatchingCase{"(argument_list . (integer)? @a .) @finding", kArguments, {3, 4}},
        // A captured quantifier takes whole runs: the predicate sees all of them.
        MatchingCase{R"((argument_list (identifier)+ @a (#eq? @a "y")) @finding)", kArguments,
                     {2, 7}},
        MatchingCase{R"((argument_list (identifier)+ @a (#any-of? @a "y" "z")) @finding)",
                     kArguments, {1, 2, 7}},
        // Two captures compared: every node of one against every node of the other.
        MatchingCase{"(argument_list . (identifier) @a (identifier)+ @b . (#eq? @a @b)) @finding",
                     "f(x, x, y)\nf(x, x, x)\nf(x)\n", {2}},
        MatchingCase{"(argument_list . (identifier) @a (identifier)+ @b . (#not-eq? @a @b)) @finding",
                     "g(x, y, x)\ng(x, y, z)\n", {2}},
        // An anchor next to a pattern that takes anonymous nodes too.
        MatchingCase{"(argument_list . _ . _ .) @finding", "f(k=x, y)\nf(x)\nf(x, y, z)\n", {1, 2}},
        // An anchor after a child pattern that could stand at several places.
        MatchingCase{"(block (expression_statement) . (return_statement) .) @finding",
                     "def f():\n    a\n    b\n    return 1\n", {2}},
        MatchingCase{"(_ (_) . (_) @finding .)", "f(a, b=1, *c)\n", {1, 1, 1}},
        // A wildcard root keeps its capture when its children are absent.
        MatchingCase{"(_ (pass_statement)*) @finding", "x\n", {1, 1, 1}},
        // Comments are named nodes: they stop an anchor, and a quantifier
        // over them tolerates them.
        MatchingCase{"(block . (pass_statement) .) @finding",
                     "if a:\n    pass\nif b:\n    pass  # why\n", {2}},
        MatchingCase{"(block . (comment)* . (pass_statement) . (comment)* .) @finding",
                     "if a:\n    pass\nif b:\n    pass  # why\nif c:\n    pass\n    x\n", {2, 4}}));

TEST(QueryRuleTest, Errors) {
  const std::pair<QueryRuleSource, std::string> cases[] = {
      {rule("(call"), "query, line 1, column 6: invalid syntax"},
      {rule("(call)\n  (cal) @finding"), "query, line 2, column 4: unknown node kind \"cal\""},
      {rule("(call nope: (_)) @finding"), "query, line 1, column 7: unknown field \"nope\""},
      {rule("(call) @x (#eq? @y \"a\")"), "query, line 1, column 18: unknown capture \"@y\""},
      {rule("(call (call_statement))"), "query, line 1, column 8: unknown node kind \"call_statement\""},
      {rule("(call)"), "query: no @finding capture"},
      // Found by the runtime's analysis of the grammar, whose tables every
      // compile after the first reuses: each case must come out the same.
      {rule("(identifier (identifier)) @finding"),
       "query, line 1, column 13: pattern impossible in the Python grammar"},
      {rule("(call arguments: (argument_list (block))) @finding"),
       "query, line 1, column 33: pattern impossible in the Python grammar"},
      {rule("(if_statement (else_clause (elif_clause))) @finding"),
       "query, line 1, column 28: pattern impossible in the Python grammar"},
      {rule("(module (expression_statement (call (block)))) @finding"),
       "query, line 1, column 37: pattern impossible in the Python grammar"},
      {rule("(call) @finding (#set! x y)"), "query, line 1, column 17: directive #set! is not supported"},
      {rule("(call) @finding (#is? @finding x)"), "query, line 1, column 17: unknown predicate #is?"},
      {rule("(call) @finding (#eq? \"a\" @finding)"),
       "query, line 1, column 17: #eq? takes a capture and a capture or a string"},
      {rule("(call) @finding (#match? @finding \"(\")"),
       "query, line 1, column 17: invalid regular expression \"(\": missing ): ("},
      {rule("((identifier) @finding (#eq? @finding \"\")) (\"\")"),
       "query, line 1, column 45: the empty string names no node"},
      {rule("(call) @finding (#any-of? @finding)"),
       "query, line 1, column 17: #any-of? takes a capture and one or more strings"},
      {rule("(call (\"\" ; \"\"\n)) @finding"), "query, line 1, column 8: the empty string names no node"},
      {rule("(call) @finding", "{fn}"), "message: {fn} names no capture of the query"},
      {rule("(call) @finding", "a } b"), "message: a single \"}\" (write \"}}\" for a brace)"},
      {rule("(call) @finding", "a { b"), "message: an unclosed \"{\" (write \"{{\" for a brace)"},
      {with(rule("(call) @finding"), Relation::inside, {"(block) @part"}), "inside: no @scope capture"},
      {with(rule("(call) @finding"), Relation::not_has, {"(block) @part", "(blok) @part"}),
       "not-has (query 2), line 1, column 2: unknown node kind \"blok\""},
  };
  for (const auto& [source, expected] : cases) EXPECT_EQ(error_of(source), expected) << source.query;
}

TEST(QueryRuleTest, AMatchOrStepBoundStopsTheRunAndKeepsItsFindings) {
  const QueryRuleSource source = rule("(identifier) @finding");
  const QueryRuleOutcome stepped = run(source, "a; b; c; d\n", {.step_limit = 2});
  EXPECT_EQ(stepped.findings.size(), 2u);
  EXPECT_EQ(stepped.bound_hit, "more than 2 matches");

  // Every statement may start a sequence of four, so that many matches are
  // in progress at once.
  const QueryRuleOutcome limited = run(rule("(module (_) @finding (_) (_) (_))"),
                                       "a\nb\nc\nd\ne\nf\ng\nh\n", {.match_limit = 2});
  EXPECT_EQ(limited.bound_hit, "more than 2 matches in progress at once");
}

// A query whose every match costs work in proportion to the matches in
// progress: the work bound ends it on a file of 1,100 statements, whether
// the rule runs alone or with others in one pass.
TEST(QueryRuleTest, TheWorkBoundEndsAQueryWhoseMatchesGrowWithTheSquareOfTheFile) {
  std::string text;
  for (int i = 0; i < 1100; ++i) text += concat("f(", i, ")\n");
  const QueryBounds bounds{.work_limit = 100'000, .work_per_byte = 0};
  const std::string query = "(module (expression_statement) @a (expression_statement) @b) @finding";
  const QueryRuleOutcome alone = run(rule(query), text, bounds);
  EXPECT_EQ(alone.bound_hit, "more than 100000 steps of work");

  const QueryRuleProgram program = compiled(rule(query));
  const QueryRuleProgram calls = compiled(rule("(call) @finding"));
  const QuerySet set({{&calls, "X2"}, {&program, "X1"}}, bounds);
  const std::optional<Tree> tree = parse_python(text);
  const auto joint = set.run(ts_tree_root_node(tree->get()), text, "a.py", {true, true});
  EXPECT_EQ(joint[1]->bound_hit, alone.bound_hit);
  EXPECT_EQ(joint[1]->findings, alone.findings);
  EXPECT_EQ(joint[0]->findings.size(), 1100u);  // the other rule, run again on its own
}

// A rule that finds calls, with its relational keys.
constexpr std::string_view kCalls = "(call function: (identifier) @finding)";

std::vector<std::uint64_t> lines(const QueryRuleSource& source, std::string_view text) {
  std::vector<std::uint64_t> out;
  for (const Violation& v : run(source, text).findings) out.push_back(v.line);
  return out;
}

constexpr std::string_view kNested =
    "f()\n"                  // 1
    "def outer():\n"         // 2
    "    g()\n"              // 3
    "    class C:\n"         // 4
    "        h()\n"          // 5
    "        global x\n"     // 6
    "for x in y:\n"          // 7
    "    k()\n";             // 8

TEST(QueryRelationsTest, EachKeyAloneAndCombined) {
  const QueryRuleSource calls = rule(std::string(kCalls));
  const auto inside_def = with(calls, Relation::inside, {"(function_definition) @scope"});
  EXPECT_EQ(lines(inside_def, kNested), (std::vector<std::uint64_t>{3, 5}));
  const auto outside_def = with(calls, Relation::not_inside, {"(function_definition) @scope"});
  EXPECT_EQ(lines(outside_def, kNested), (std::vector<std::uint64_t>{1, 8}));
  // A list: any of its queries will do.
  const auto in_def_or_loop =
      with(calls, Relation::inside, {"(function_definition) @scope", "(for_statement) @scope"});
  EXPECT_EQ(lines(in_def_or_loop, kNested), (std::vector<std::uint64_t>{3, 5, 8}));
  // Both keys must hold: in a function, not in a class.
  const auto in_def_not_class =
      with(inside_def, Relation::not_inside, {"(class_definition) @scope"});
  EXPECT_EQ(lines(in_def_not_class, kNested), (std::vector<std::uint64_t>{3}));

  const QueryRuleSource blocks = rule("(_ body: (block) @finding)");
  const auto holding_global = with(blocks, Relation::has, {"(global_statement) @part"});
  EXPECT_EQ(lines(holding_global, kNested), (std::vector<std::uint64_t>{3, 5}));
  const auto without_global = with(blocks, Relation::not_has, {"(global_statement) @part"});
  EXPECT_EQ(lines(without_global, kNested), (std::vector<std::uint64_t>{8}));
}

TEST(QueryRelationsTest, ANodeIsNotItsOwnScopeOrPart) {
  // Every function is a scope; only the nested one is inside one.
  const auto nested_defs = with(rule("(function_definition) @finding"), Relation::inside,
                                {"(function_definition) @scope"});
  EXPECT_EQ(lines(nested_defs, "def a():\n    def b():\n        def c(): pass\ndef d(): pass\n"),
            (std::vector<std::uint64_t>{2, 3}));
  const auto holding_defs = with(rule("(function_definition) @finding"), Relation::has,
                                 {"(function_definition) @part"});
  EXPECT_EQ(lines(holding_defs, "def a():\n    def b():\n        def c(): pass\ndef d(): pass\n"),
            (std::vector<std::uint64_t>{1, 2}));
}

TEST(QueryRelationsTest, TellsApartNodesWithTheSameRange) {
  // The call and its statement span the same bytes: the statement holds the
  // call, not the other way round.
  const auto call_in_statement =
      with(rule("(call) @finding"), Relation::inside, {"(expression_statement) @scope"});
  EXPECT_EQ(lines(call_in_statement, "f()\n"), (std::vector<std::uint64_t>{1}));
  const auto statement_in_call =
      with(rule("(expression_statement) @finding"), Relation::inside, {"(call) @scope"});
  EXPECT_EQ(lines(statement_in_call, "f()\n"), (std::vector<std::uint64_t>{}));
  const auto call_holding_statement =
      with(rule("(call) @finding"), Relation::has, {"(expression_statement) @part"});
  EXPECT_EQ(lines(call_holding_statement, "f()\n"), (std::vector<std::uint64_t>{}));
}

// Empty nodes of broken files: ancestry follows the tree, not positions.
TEST(QueryRelationsTest, EmptyNodesOfBrokenFilesStandWhereTheTreePutsThem) {
  // The empty block belongs to the if statement, though its position lies
  // within the call's bytes.
  const auto block_in_call = with(rule("(block) @finding"), Relation::inside, {"(call) @scope"});
  EXPECT_EQ(lines(block_in_call, ")\n if:\n  f(\"\"*t)"), (std::vector<std::uint64_t>{}));
  const auto block_in_if = with(rule("(block) @finding"), Relation::inside, {"(if_statement) @scope"});
  EXPECT_EQ(lines(block_in_if, ")\n if:\n  f(\"\"*t)"), (std::vector<std::uint64_t>{3, 3}));
  // The empty ERROR is the statement's sibling, not its part.
  const auto holding_error =
      with(rule("(expression_statement) @finding"), Relation::has, {"(ERROR) @part"});
  EXPECT_EQ(lines(holding_error, ".\n )r\n#"), (std::vector<std::uint64_t>{}));
}

// Each member of a joint pass gets what its own run gives, also when the
// joint pass hits the match limit and members run again alone, when some
// members' patterns may start anywhere, and when members match some
// patterns by backtracking (all of them with `backtrack_all`, whose joint
// query has the same text but other patterns disabled).
TEST(QuerySetTest, GivesEachRuleWhatItsOwnRunGives) {
  const std::vector<QueryRuleSource> sources = {
      rule(R"((call function: (identifier) @fn (#match? @fn "^[fg]")) @finding)", "{fn}"),
      with(rule("(import_statement) @finding"), Relation::inside, {"(function_definition) @scope"}),
      rule("(module (_) @finding (_) (_) (_))"),
      // May start at any node: a pass of its own walks every node.
      rule("(_ (expression_statement (identifier) @finding))"),
      // Matched by backtracking, at blocks and at any node.
      rule("(block (expression_statement) @finding .)"),
      rule("(block (expression_statement)? @e . (pass_statement) @finding)"),
      rule("(_ . (import_statement) @finding .)"),
      // Alike but for their predicates: they share the joint pass's pattern.
      rule(R"((call function: (identifier) @fn (#eq? @fn "f")) @finding)", "{fn}"),
      rule(R"((call function: (identifier) @fn (#eq? @fn "g" ; f
                 )) @finding)", "{fn}"),
      rule(R"(((call function: (identifier) @fn) @finding (#any-of? @fn "h" "(g"))
              ((call function: (identifier) @fn) @finding (#eq? @fn "g")))",
           "{fn}"),
      // Alike but for their predicates, and matched by backtracking.
      rule(R"((block (expression_statement (call function: (identifier) @fn (#eq? @fn "f"))) @finding .))"),
      rule(R"((block (expression_statement (call function: (identifier) @fn (#eq? @fn "g"))) @finding .))"),
      // Finding by the cursor and by backtracking: matched in a walk after
      // the passes, as its own run matches it.
      rule(R"(((call function: (identifier) @fn) @finding (#eq? @fn "h"))
              (block (expression_statement) @finding .))"),
      // Finding by backtracking alone, with a relation the cursor matches.
      with(rule("(block (expression_statement) @finding .)"), Relation::inside,
           {"(function_definition) @scope"}),
  };
  const std::string_view text =
      "import a\nf()\ndef g():\n    import b\n    g(f())\nh()\nx\ny\nz\n"
      "def k():\n    pass\nif a:\n    b\n    pass\n";
  const std::optional<Tree> tree = parse_python(text);
  const TSNode root = ts_tree_root_node(tree->get());
  const std::vector<bool> active = {true, false, true, true,  true, true, true,
                                    true, false, true, true, true, true, true};
  for (const bool backtrack_all : {true, false}) {
    for (const QueryBounds bounds : {QueryBounds{}, QueryBounds{.match_limit = 3}}) {
      std::vector<QueryRuleProgram> programs;
      for (const QueryRuleSource& source : sources) {
        auto program = QueryRuleProgram::compile(source, backtrack_all);
        ASSERT_TRUE(program) << program.error();
        programs.push_back(std::move(*program));
      }
      ASSERT_FALSE(programs[4].backtracking_patterns().empty());
      std::vector<QuerySet::Member> members;
      for (std::size_t i = 0; i < programs.size(); ++i) members.push_back({&programs[i], "X1"});
      const QuerySet set(members, bounds);
      const auto joint = set.run(root, text, "a.py", active);
      EXPECT_FALSE(joint[1]);
      EXPECT_EQ(joint[2]->bound_hit.has_value(), bounds.match_limit == 3 && !backtrack_all);
      EXPECT_EQ(joint[3]->findings.size(), 4u);
      for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!active[i]) continue;
        const QueryRuleOutcome alone = programs[i].run(root, text, "a.py", "X1", bounds);
        ASSERT_TRUE(joint[i]);
        EXPECT_EQ(joint[i]->findings, alone.findings) << i << " " << backtrack_all;
        EXPECT_EQ(joint[i]->bound_hit, alone.bound_hit) << i << " " << backtrack_all;
      }
      EXPECT_EQ(joint[4]->findings.size(), 1u);
      EXPECT_EQ(joint[7]->findings.size(), 2u);
      EXPECT_EQ(joint[9]->findings.size(), 2u);
      EXPECT_EQ(joint[10]->findings.size(), 0u);
      EXPECT_EQ(joint[11]->findings.size(), 1u);
      EXPECT_EQ(joint[12]->findings.size(), 2u);
      EXPECT_EQ(joint[13]->findings.size(), 1u);
    }
  }
}

// Many rules alike but for their predicates: each still gets what its own
// run gives, whether its predicate picks texts (#eq?, #any-of?) or not.
TEST(QuerySetTest, ManyRulesOfOnePatternGetWhatTheirOwnRunsGive) {
  const std::string call = "(call function: (identifier) @fn {}) @finding";
  const auto with_predicate = [&](std::string_view predicate) {
    std::string query = call;
    return rule(query.replace(query.find("{}"), 2, predicate), "{fn}");
  };
  const std::vector<QueryRuleSource> sources = {
      with_predicate(R"((#eq? @fn "f"))"),
      with_predicate(R"((#eq? @fn "g"))"),
      with_predicate(R"((#eq? @fn "nowhere"))"),
      with_predicate(R"((#any-of? @fn "f" "h"))"),
      with_predicate(R"((#not-eq? @fn "f"))"),
      with_predicate(R"((#match? @fn "^[gh]$"))"),
      // Regular expressions of four rules or more are searched as one set.
      with_predicate(R"((#match? @fn "f"))"),
      with_predicate(R"((#match? @fn "(?i)^K$"))"),
      with_predicate(R"((#not-match? @fn "^f"))"),
      with_predicate(R"((#match? @fn "^h") (#eq? @fn "f"))"),
      with_predicate(R"((#match? @fn "^x"))"),
      with_predicate(R"((#eq? @fn "f") (#not-any-of? @fn "g"))"),
      with_predicate(""),
      rule(R"((call function: (identifier) @fn arguments: (argument_list (identifier)* @a
              (#eq? @a "x"))) @finding)"),
      with_predicate(R"((#eq? @fn "g"))"),
  };
  const std::string_view text = "f(x)\ng(f())\nh(x, x)\nf\nk()\n";
  const std::optional<Tree> tree = parse_python(text);
  const TSNode root = ts_tree_root_node(tree->get());
  std::vector<QueryRuleProgram> programs;
  for (const QueryRuleSource& source : sources) programs.push_back(compiled(source));
  std::vector<QuerySet::Member> members;
  for (const QueryRuleProgram& program : programs) members.push_back({&program, "X1"});
  std::vector<bool> active(programs.size(), true);
  active[1] = false;
  const auto joint = QuerySet(members).run(root, text, "a.py", active);
  for (std::size_t i = 0; i < programs.size(); ++i) {
    if (!active[i]) continue;
    EXPECT_EQ(joint[i]->findings, programs[i].run(root, text, "a.py", "X1").findings) << i;
  }
  EXPECT_EQ(joint[0]->findings.size(), 2u);
  EXPECT_EQ(joint[3]->findings.size(), 3u);
  EXPECT_EQ(joint[6]->findings.size(), 2u);
  EXPECT_EQ(joint[7]->findings.size(), 1u);
  EXPECT_EQ(joint[14]->findings.size(), 1u);
}

struct RootKindsCase {
  std::string query;
  bool known;
};

class MatchStartsTest : public testing::TestWithParam<RootKindsCase> {};

TEST_P(MatchStartsTest, KnownOnlyWhenEveryPatternStartsAtNodesOfKnownKinds) {
  auto query = compile_query(GetParam().query);
  ASSERT_TRUE(query) << query.error();
  EXPECT_EQ(MatchStarts(query->get()).known(), GetParam().known);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, MatchStartsTest,
    testing::Values(RootKindsCase{"(call function: (identifier) @f) @finding", true},
                    RootKindsCase{"[(global_statement) (nonlocal_statement)] @finding", true},
                    RootKindsCase{"\"lambda\" @finding (ERROR) @finding (block) @b", true},
                    RootKindsCase{"(_) @finding", false},
                    RootKindsCase{"_ @finding", false},
                    RootKindsCase{"(expression) @finding", false},
                    RootKindsCase{"(expression/identifier) @finding", false},
                    RootKindsCase{"((comment) @finding . (function_definition))", false},
                    RootKindsCase{"(call) @finding (_ (identifier)) @x", false}));

// A match as a record that does not depend on the cursor that found it.
using MatchRecord = std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::string>>;

struct MatchRecorder final : MatchSink {
  std::vector<MatchRecord> records;
  bool take(const TSQueryMatch& match) override {
    MatchRecord& record = records.emplace_back();
    record.emplace_back(match.pattern_index, 0, 0, "");
    for (std::uint16_t i = 0; i < match.capture_count; ++i) {
      const TSNode node = match.captures[i].node;
      record.emplace_back(match.captures[i].index, ts_node_start_byte(node),
                          ts_node_start_point(node).column, ts_node_type(node));
    }
    return true;
  }
};

std::vector<MatchRecord> matches(const TSQuery* query, const MatchStarts& starts, TSNode root) {
  QueryCursor cursor(QueryBounds{});
  MatchRecorder recorder;
  EXPECT_FALSE(run_match_pass(cursor.get(), query, starts, root, recorder));
  std::ranges::sort(recorder.records);
  return recorder.records;
}

// A query with a pattern for every kind of named node the grammar shows.
std::string every_named_kind() {
  const TSLanguage* python = tree_sitter_python();
  std::string query;
  for (TSSymbol symbol = 0; symbol < ts_language_symbol_count(python); ++symbol) {
    if (ts_language_symbol_type(python, symbol) != TSSymbolTypeRegular) continue;
    const std::string pattern = concat("(", ts_language_symbol_name(python, symbol), ") @node\n");
    if (compile_query(pattern)) query += pattern;
  }
  return query;
}

// Visiting only the nodes where patterns start finds exactly the matches of
// a cursor's walk of the whole tree: aliased nodes, extras, errors,
// anchors, quantifiers, fields and negated fields included.
TEST(MatchPassTest, StartingAtNodesOfTheRootKindsFindsWhatTheWholeWalkFinds) {
  const std::vector<std::string> queries = {
      every_named_kind(),
      R"((call function: (identifier) @fn (#eq? @fn "print")) @finding)",
      "(function_definition !return_type parameters: (parameters (typed_parameter)+)) @finding",
      "(except_clause (block . (pass_statement) .)) @finding",
      "[(global_statement) (nonlocal_statement) \"lambda\" (ERROR)] @finding",
      "(block (expression_statement)* @s (return_statement)? @r) @finding",
      "(comparison_operator \"is not\" @op) @finding (comparison_operator \"not in\" @op) @finding",
      "(module (_) @finding (_) (_))",
  };
  const std::vector<std::string> sources = {
      "import os\n# a comment\n@deco\ndef f(a: int, *b, **c):\n    global g\n    print(a is not b, a not in c)\n"
      "    try:\n        pass\n    except E:\n        pass\n    return [lambda: x for x in y if lambda: z]\n",
      "match p:\n    case [a, *rest] as whole:\n        pass\n    case (b, c) | {\"k\": d}:\n        type X = int\n"
      "if x: y = 1; z = 2\nwhile f'{a:{w}} {b!r}':\n    print(*(a), type=match)\n",
      "def broken(:\n    print(\n  class C x:\n      nonlocal q\nx = = 1\n\tlambda\n",
      "",
  };
  for (const std::string& text : sources) {
    const std::optional<Tree> tree = parse_python(text);
    const TSNode root = ts_tree_root_node(tree->get());
    for (const std::string& source : queries) {
      auto query = compile_query(source);
      ASSERT_TRUE(query) << query.error();
      const MatchStarts starts(query->get());
      ASSERT_TRUE(starts.known()) << source;
      EXPECT_EQ(matches(query->get(), starts, root), matches(query->get(), MatchStarts{}, root))
          << source << "\n-- over --\n" << text;
    }
  }
}

TEST(TreeErrorRuleTest, ReportsTheFirstErrorOnly) {
  auto first = [](std::string_view text) {
    const std::optional<Tree> tree = parse_python(text);
    return TreeErrorRule("E1").run(ts_tree_root_node(tree->get()), text, "a.py").findings;
  };
  EXPECT_TRUE(first("x = 1\n").empty());
  const std::vector<Violation> found = first("x = 1\ny = = 2\nz = )\n");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].line, 2u);
  EXPECT_EQ(found[0].code, "E1");
}

TEST(RuleCodeTest, AcceptsTheFormsNoqaComments) {
  EXPECT_FALSE(check_rule_code("X200"));
  EXPECT_FALSE(check_rule_code("ABC"));
  for (std::string_view bad : {"", "x200", "2X", "X-1", "X 1"}) EXPECT_TRUE(check_rule_code(bad)) << bad;
}

}  // namespace
}  // namespace qv
