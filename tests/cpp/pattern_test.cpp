/*
 * Compiles pattern rules, runs them over small pieces of Python and checks which nodes are
 * reported, with which message, and which faults compilation names. Small helpers build a rule in
 * layers: a snippet or a context with a selector, then the rule around it, then constraints and
 * relations added to a copy. The finished rule goes through found, which turns findings into short
 * strings, or through error_of, which returns the compile error. The last tests run several
 * compiled rules in one QuerySet pass and hold the results against each rule run alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "concat.h"
#include "pattern/metavariables.h"
#include "query/query_rule.h"
#include "query/query_set.h"
#include "rules/syntax_tree.h"

namespace qv {
namespace {

// The empty selector means that the snippet itself is the pattern.
PatternSource snippet(std::string text) { return {std::move(text), {}}; }
// For nodes that cannot stand alone as Python, such as a decorator or an except clause: the
// context is parsed whole, and the selector names the kind of node to take out of it.
PatternSource selected(std::string context, std::string selector) {
  return {std::move(context), std::move(selector)};
}

// The query text stays empty because the pattern part takes its place. The message is needed
// twice, so the first use copies it and only the second may move it.
QueryRuleSource pattern_rule(std::vector<PatternSource> patterns, std::string message = "m") {
  QueryRuleSource source{"X1", "", message, {}};
  source.pattern = PatternRuleSource{std::move(patterns), std::move(message), {}, {}};
  return source;
}

// "line:column message" of each finding of the rule in `text`.
std::vector<std::string> found(const QueryRuleSource& source, std::string_view text) {
  auto program = QueryRuleProgram::compile(source);
  // A rule that does not compile fails the test here. Without this, a case that expects no
  // findings would pass on the empty list.
  if (!program) {
    ADD_FAILURE() << program.error();
    return {};
  }
  // Nodes point into the tree, so it has to stay alive until the run is over.
  const std::optional<Tree> tree = parse_python(text);
  std::vector<std::string> out;
  for (const Violation& v : program->run(ts_tree_root_node(tree->get()), text, "a.py", "X1").findings)
    out.push_back(concat(v.line, ":", v.col, v.message.empty() ? "" : " ", v.message));
  return out;
}

// The word "compiled" stands for success, so a rule that was expected to fail shows up as a
// readable mismatch.
std::string error_of(const QueryRuleSource& source) {
  auto program = QueryRuleProgram::compile(source);
  return program ? "compiled" : program.error();
}

struct MatchCase {
  const char* name;
  std::vector<PatternSource> patterns;
  std::string message;
  std::string text;
  // Compared as a whole vector, so the order of the findings and any duplicates count too.
  std::vector<std::string> expected;
};

class PatternMatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(PatternMatchTest, FindsExactlyTheNodesOfTheSameShape) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(found(pattern_rule(c.patterns, c.message), c.text), c.expected);
}

// $A takes one node and $$$ a run of them, which may be empty. An empty run gives up its comma at
// the start or in the middle, so "f($$$, last)" finds f(last); at the end the comma still has to
// be there, so "f(first, $$$)" does not find f(first). Columns count from 1: in "y = [foo()]" the
// call begins at column 6. Where a metavariable occurs twice, both places must hold equal text, as
// in f(1) == f(1).
INSTANTIATE_TEST_SUITE_P(
    Table, PatternMatchTest,
    testing::Values(
        MatchCase{"OneNode", {snippet("print($A)")}, "{A}", "print(x)\nprint(x, y)\nprint()\n",
                  {"1:1 x"}},
        MatchCase{"LeavesByText", {snippet("x + 1")}, "", "x + 1\nx + 2\nx - 1\ny + 1\n", {"1:1"}},
        MatchCase{"NestedInOtherCode", {snippet("foo()")}, "", "y = [foo()]\nfoo(1)\n", {"1:6"}},
        MatchCase{"RunAtTheStart", {snippet("f($$$, last)")}, "",
                  "f(last)\nf(a, b, last)\nf(a, last, b)\n", {"1:1", "2:1"}},
        MatchCase{"RunInTheMiddle", {snippet("f(first, $$$, last)")}, "",
                  "f(first, last)\nf(first, a, b, last)\nf(first)\nf(last)\n", {"1:1", "2:1"}},
        MatchCase{"RunAtTheEnd", {snippet("f(first, $$$)")}, "", "f(first)\nf(first, a)\nf(a)\n",
                  {"2:1"}},
        MatchCase{"RunCaptured", {snippet("f($$$ARGS)")}, "[{ARGS}]", "f(a, b)\nf()\n",
                  {"1:1 [a, b]", "2:1 []"}},
        MatchCase{"RepeatedMetavariableMeansEqualText", {snippet("$A == $A")}, "{A}",
                  "x == x\nx == y\nf(1) == f(1)\n", {"1:1 x", "3:1 f(1)"}},
        MatchCase{"RepeatedRunMeansEqualText", {snippet("f($$$A) + g($$$A)")}, "",
                  "f(a, b) + g(a, b)\nf(a) + g(b)\n", {"1:1"}},
        MatchCase{"UnderscoreCapturesNothing", {snippet("$_ + $_")}, "", "a + b\n", {"1:1"}},
        MatchCase{"CommentsInTheSourceAreSkipped", {snippet("f($A, $B)")}, "{B}",
                  "f(a,  # why\n  b)\n", {"1:1 b"}},
        MatchCase{"KeywordsCount", {snippet("[$X for $X in $Y]")}, "",
                  "[x for x in y]\n[x async for x in y]\n[x for z in y]\n", {"1:1"}},
        MatchCase{"AsyncIsAKeyword", {snippet("def $F($$$): $$$")}, "{F}",
                  "def f(a):\n    pass\nasync def g():\n    pass\n", {"1:1 f"}},
        MatchCase{"TrailingCommaNeedNotBeWritten", {snippet("f($A, key=[$B])")}, "",
                  "f(a, key=[b],)\nf(a, key=[b,])\nf(a, key=[b])\nf(a, b)\n", {"1:1", "2:1", "3:1"}},
        MatchCase{"AnyOfSeveralPatterns", {snippet("print($$$)"), snippet("pprint($$$)")}, "",
                  "print(1)\nlog(1)\npprint(2)\n", {"1:1", "3:1"}},
        MatchCase{"WithStatementItemsCount", {snippet("with $CM as $V: $$$")}, "{V}",
                  "with open(p) as f:\n    pass\nwith lock:\n    pass\n"
                  "with open(a) as f, open(b) as g:\n    pass\n",
                  {"1:1 f"}},
        MatchCase{"FString", {snippet("f\"{$X}\"")}, "{X}", "f\"{name}\"\nf\"a{name}\"\n",
                  {"1:1 name"}},
        MatchCase{"KeywordArgumentBySelector", {selected("f(key=$V)", "keyword_argument")}, "{V}",
                  "g(key=1)\ng(other=2)\n", {"1:3 1"}},
        MatchCase{"DecoratorBySelector", {selected("@$D\ndef f(): pass", "decorator")}, "{D}",
                  "@cache\ndef g(): pass\n", {"1:1 cache"}},
        MatchCase{"ExceptClauseBySelector",
                  {selected("try:\n    pass\nexcept $E:\n    $$$", "except_clause")}, "{E}",
                  "try:\n    x\nexcept ValueError:\n    pass\nexcept (A, B) as e:\n    pass\n"
                  "except:\n    pass\n",
                  {"3:1 ValueError", "5:1 (A, B) as e"}},
        MatchCase{"ExceptStarIsAKeyword",
                  {selected("try:\n    pass\nexcept $E:\n    pass", "except_clause")}, "{E}",
                  "try:\n    x\nexcept* ValueError:\n    pass\n", {}},
        MatchCase{"CommentsAtTheStartOfABlockAreSkipped",
                  {selected("try:\n    pass\nexcept Exception:\n    pass", "except_clause")}, "",
                  "try:\n    x\nexcept Exception:\n    # why\n    pass\n", {"3:1"}},
        MatchCase{"ClassBases", {snippet("class $C($$$, Exception): $$$")}, "{C}",
                  "class E(Exception):\n    pass\nclass F(Base, Exception):\n    pass\n"
                  "class G(Base):\n    pass\n",
                  {"1:1 E", "3:1 F"}}),
    [](const testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

TEST(PatternErrorTest, NamesTheKeyAndThePositionInTheSnippet) {
  // A fault is reported as the key, then the number of the pattern if there are several, then the
  // position. With "f()" and "g($A" the second is at fault, hence "(pattern 2)".
  const std::vector<std::pair<std::vector<PatternSource>, std::string>> cases = {
      {{snippet("")}, "pattern: the pattern is empty"},
      {{snippet("a\nb")},
       "pattern, line 2, column 1: more than one node: a pattern is one node (pick one out of a "
       "larger snippet with a context and a selector)"},
      {{snippet("$$$")}, "pattern, line 1, column 1: a $$$ metavariable cannot be a whole pattern"},
      // Positions count in the snippet as written, metavariables included.
      {{snippet("f($LONGNAME)\n$B $C")}, "pattern, line 2, column 1: invalid syntax"},
      {{snippet("f()"), snippet("g($A")}, "pattern (pattern 2), line 1, column 1: invalid syntax"},
      {{selected("f(a=1)", "nope")}, "pattern: selector: unknown node kind \"nope\""},
      {{selected("f()", "decorator")}, "pattern: selector: no node of kind \"decorator\" in the context"},
  };
  for (const auto& [patterns, error] : cases) EXPECT_EQ(error_of(pattern_rule(patterns)), error);
  // Names in braces are checked when the rule is compiled: the pattern captures A only, so {B} is
  // refused before any source is read.
  EXPECT_EQ(error_of(pattern_rule({snippet("f($A)")}, "{B}")),
            "message: {B} names no metavariable of the patterns");
}

// The parser cannot read "$", so metavariables are replaced by placeholders of another length, and
// positions have to be mapped back for error messages.
TEST(SubstitutedSnippetTest, MapsOffsetsBackToTheSnippet) {
  const SubstitutedSnippet s = SubstitutedSnippet::of("f($A, $$$REST, $) + $$$");
  // An ordinary identifier of the snippet must not be taken for a placeholder.
  EXPECT_FALSE(s.metavariable("f").has_value());
  // Holds offsets as decimal text, one for each placeholder found, and not the names of
  // metavariables.
  std::vector<std::string> names;
  for (std::size_t offset = 0; offset < s.text().size(); ++offset) {
    // Each placeholder maps to its metavariable's "$".
    if (s.text()[offset] == '_' && (offset == 0 || s.text()[offset - 1] != '_') &&
        s.text().substr(offset, 3) == "_qv")
      names.push_back(std::to_string(s.original_offset(static_cast<std::uint32_t>(offset))));
  }
  // In the snippet "$A" begins at offset 2, "$$$REST" at 6 and the last "$$$" at 20.
  EXPECT_EQ(names, (std::vector<std::string>{"2", "6", "20"}));
  // A lone "$" stays, and text after a placeholder keeps its distance.
  EXPECT_EQ(s.original_offset(static_cast<std::uint32_t>(s.text().find('$'))), 15u);
  // The offset just past the end is valid too and maps to the snippet's length, 23, so a fault at
  // the end of the text has a position.
  EXPECT_EQ(s.original_offset(static_cast<std::uint32_t>(s.text().size())), 23u);
}

// Takes the rule by value, so a test can extend the same base rule again and again. The pattern
// part must be set already, as pattern_rule does.
QueryRuleSource with_where(QueryRuleSource source, ConstraintSource where) {
  source.pattern->where.push_back(std::move(where));
  return source;
}

TEST(PatternWhereTest, ConstrainsWhatAMetavariableCaptured) {
  const std::string text = "print(1)\nprinter(2)\na.b(3)\n";
  const auto rule = pattern_rule({snippet("$F($$$)")}, "{F}");
  // A regular expression is searched for in the captured text and need not cover it: "^print"
  // accepts both print and printer.
  ConstraintSource match{.variable = "F", .match = "^print"};
  EXPECT_EQ(found(with_where(rule, match), text), (std::vector<std::string>{"1:1 print", "2:1 printer"}));
  ConstraintSource not_match{.variable = "F", .not_match = "^print"};
  EXPECT_EQ(found(with_where(rule, not_match), text), (std::vector<std::string>{"3:1 a.b"}));
  ConstraintSource any_of{.variable = "F", .any_of = std::vector<std::string>{"print", "a.b"}};
  EXPECT_EQ(found(with_where(rule, any_of), text), (std::vector<std::string>{"1:1 print", "3:1 a.b"}));
  // Lists compare the whole text, unlike the expressions above: printer is not "print", so it
  // stays.
  ConstraintSource not_any_of{.variable = "F", .not_any_of = std::vector<std::string>{"print"}};
  EXPECT_EQ(found(with_where(rule, not_any_of), text),
            (std::vector<std::string>{"2:1 printer", "3:1 a.b"}));
  // Tests the kind of the captured node and not its text: a.b is an attribute, while print and
  // printer are plain identifiers.
  ConstraintSource kind{.variable = "F", .kind = "attribute"};
  EXPECT_EQ(found(with_where(rule, kind), text), (std::vector<std::string>{"3:1 a.b"}));

  EXPECT_EQ(error_of(with_where(rule, {.variable = "G", .match = "x"})),
            "where.G: names no capturing metavariable of the rule's patterns");
  // Only the first 46 characters are compared. They end with the quoted expression, and the reason
  // that follows is left open.
  EXPECT_EQ(error_of(with_where(rule, {.variable = "F", .match = "("})).substr(0, 46),
            "where.F: match: invalid regular expression \"(\"");
  EXPECT_EQ(error_of(with_where(rule, {.variable = "F", .kind = "cal"})),
            "where.F: kind: unknown node kind \"cal\"");
}

// The enumerator's value is the index into the relations, and each relation holds a list, so
// repeated calls add patterns instead of replacing them.
QueryRuleSource related(QueryRuleSource source, Relation relation, RelationPatternSource pattern) {
  source.pattern->relations[static_cast<std::size_t>(relation)].push_back(std::move(pattern));
  return source;
}

TEST(PatternRelationTest, InsideAFieldOfAnEnclosingNode) {
  // The print in the default value is inside the function but not in its body field, so it is left
  // out. The one under "if" counts although it is two levels down, because the last argument,
  // true, lets the search go past the direct parent. F is captured by the relation's pattern and
  // can still be used in the message.
  const auto rule = related(pattern_rule({snippet("print($$$)")}, "in {F}"), Relation::inside,
                            {snippet("def $F($$$): $$$"), "body", true});
  EXPECT_EQ(found(rule, "def f(x=print(1)):\n    if x:\n        print(2)\nprint(3)\n"),
            (std::vector<std::string>{"3:9 in f"}));
}

TEST(PatternRelationTest, StopByNeighborLooksAtTheParentOrTheChildrenOnly) {
  const std::string text = "x = f()\nx = [g()]\n";
  const auto rule = pattern_rule({snippet("$C()")}, "{C}");
  // With false only the direct parent is tried. The parent of g() is the list, so the assignment
  // around it is not seen.
  EXPECT_EQ(found(related(rule, Relation::inside, {snippet("$X = $Y"), "", false}), text),
            (std::vector<std::string>{"1:5 f"}));
  EXPECT_EQ(found(related(rule, Relation::inside, {snippet("$X = $Y"), "", true}), text),
            (std::vector<std::string>{"1:5 f", "2:6 g"}));
  const auto assignment = pattern_rule({snippet("$X = $Y")}, "{X}");
  // Here the call must itself be the right side. In the second assignment the right side is a list
  // that merely contains a call.
  EXPECT_EQ(found(related(assignment, Relation::has, {snippet("$C()"), "right", false}), text),
            (std::vector<std::string>{"1:1 x"}));
  // Searching at all depths finds a call in both assignments, so the negated relation leaves
  // nothing.
  EXPECT_EQ(found(related(assignment, Relation::not_has, {snippet("$C()"), "", true}), text),
            (std::vector<std::string>{}));
}

TEST(PatternRelationTest, AMetavariableSharedWithARelationMeansEqualText) {
  // A call of the name that an import in the enclosing function bound.
  const auto rule = related(pattern_rule({snippet("$A($$$)")}, "{A} from {M}"), Relation::inside,
                            {snippet("def $_F($$$):\n    $$$\n    import $M as $A\n    $$$"), "body",
                             true});
  EXPECT_EQ(found(rule, "def f():\n    import helpers as h\n    h()\n    g()\nh()\n"),
            (std::vector<std::string>{"3:5 h from helpers"}));
  // The call f() lies in a function of the same name and is dropped. For g() the enclosing
  // function would have to be called g, so the relation does not hold and the call is reported.
  const auto outside = related(pattern_rule({snippet("$A($$$)")}, "{A}"), Relation::not_inside,
                               {snippet("def $A($$$): $$$"), "", true});
  EXPECT_EQ(found(outside, "def f():\n    f()\n    g()\n"), (std::vector<std::string>{"3:5 g"}));
}

TEST(PatternRelationTest, FaultsNameTheRelation) {
  // A fault in a relation begins with that relation's key, so the same message can be told apart
  // from one about the main pattern.
  const auto rule = pattern_rule({snippet("f()")});
  EXPECT_EQ(error_of(related(rule, Relation::inside, {snippet("def f(): $$$"), "bdy", true})),
            "inside: field: unknown field \"bdy\"");
  EXPECT_EQ(error_of(related(rule, Relation::has, {snippet("g("), "", true})),
            "has: pattern, line 1, column 1: invalid syntax");
}

TEST(PatternRuleTest, AMatchThatWouldTryTooManySplitsStopsShortAndSaysSo) {
  std::string text = "f(";
  // The call gets 2001 arguments and the last is b, not x, so each way of dividing them among the
  // three runs fails. Placing two cuts among them already gives about two million combinations,
  // more than the limit of one million steps.
  for (int i = 0; i < 2000; ++i) text += "a, ";
  text += "b)\nf(x)\n";
  auto program = QueryRuleProgram::compile(pattern_rule({snippet("f($$$A, $$$B, $$$C, x)")}));
  const std::optional<Tree> tree = parse_python(text);
  const QueryRuleOutcome outcome = program->run(ts_tree_root_node(tree->get()), text, "a.py", "X1");
  // The limit applies to one node. The walk goes on after the long call and still finds f(x),
  // where all three runs are empty, and the outcome reports that a match was cut short.
  ASSERT_EQ(outcome.findings.size(), 1u);
  EXPECT_EQ(outcome.findings[0].line, 2u);
  EXPECT_EQ(outcome.bound_hit, "a match of the pattern needed more than 1000000 steps at one node");
}

TEST(PatternRuleTest, SharesTheWalkWithQueryRulesAndFindsWhatItFindsAlone) {
  const std::string text = "import os\nprint(os.environ.get('A'))\ndef f():\n    print(1)\n";
  const QueryRuleSource query{"Q1", "(call function: (identifier) @f (#eq? @f \"print\")) @finding",
                              "q", {}};
  QueryRuleSource pattern = pattern_rule({snippet("os.environ.get($K)")}, "{K}");
  QueryRuleSource inside = related(pattern_rule({snippet("print($$$)")}, "p"), Relation::inside,
                                   {snippet("def $F(): $$$"), "", true});
  std::vector<QueryRuleProgram> programs;
  for (const auto& source : {query, pattern, inside}) programs.push_back(*QueryRuleProgram::compile(source));
  // Members hold addresses of elements in programs, so the vector must be complete by now; a later
  // push_back could move the elements and leave the pointers dangling.
  const QuerySet set({{&programs[0], "Q1"}, {&programs[1], "X1"}, {&programs[2], "X2"}});
  const std::optional<Tree> tree = parse_python(text);
  const TSNode root = ts_tree_root_node(tree->get());
  // One flag for each member, in the order of the set; the outcomes are indexed in the same order.
  const auto outcomes = set.run(root, text, "a.py", {true, true, true});
  for (std::size_t m = 0; m < programs.size(); ++m) {
    // The code given to the lone run is the one the member carries in the set, so both sides label
    // their findings alike.
    const std::string code = m == 0 ? "Q1" : concat("X", m);
    EXPECT_EQ(outcomes[m]->findings, programs[m].run(root, text, "a.py", code).findings) << code;
  }
  // Two empty lists would also be equal, so the counts make sure that the pattern rules found
  // something.
  EXPECT_EQ(outcomes[1]->findings.size(), 1u);
  EXPECT_EQ(outcomes[2]->findings.size(), 1u);
}

// The joint pass tries a pattern rule only at nodes that begin as its
// patterns do: each rule still finds what it finds alone, whatever heads
// its patterns and whatever comments and commas the code holds.
TEST(PatternRuleTest, RulesAmongManyFindWhatTheyFindAlone) {
  const std::string text =
      "f(1)\ng(1)\nf(  # why\n  2,\n)\nh.f(3)\na.b.c(4)\nnot x\nnot (y)\nprint(f(5), 'x')\n"
      "(f)(6)\nf[7]\nif f(8): pass\nlambda: f(9)\n";
  // The patterns begin in different ways: with a name, a dotted name, a keyword, a parenthesis,
  // or, in "$F($A)", with a metavariable that offers no fixed text to select nodes by. The f(2)
  // rule can match only the call that is written with a comment and a trailing comma.
  const std::vector<std::vector<PatternSource>> rules = {
      {snippet("f($A)")},
      {snippet("g($A)")},
      {snippet("f($$$)"), snippet("h.f($X)")},
      {snippet("$F($A)")},
      {snippet("a.b.c($$$)")},
      {snippet("not $X")},
      {snippet("not (y)")},
      {snippet("print($$$, 'x')")},
      {snippet("f[$I]")},
      {snippet("if $C: pass")},
      {snippet("f(2)")},
      {snippet("(f)($A)")},
  };
  std::vector<QueryRuleProgram> programs;
  for (const auto& patterns : rules) programs.push_back(*QueryRuleProgram::compile(pattern_rule(patterns)));
  std::vector<QuerySet::Member> members;
  // Pointers are taken in a second loop, after programs has stopped growing. The members share one
  // code, which the lone runs below use too.
  for (const QueryRuleProgram& program : programs) members.push_back({&program, "X1"});
  const QuerySet set(members);
  const std::optional<Tree> tree = parse_python(text);
  const TSNode root = ts_tree_root_node(tree->get());
  const auto outcomes = set.run(root, text, "a.py", std::vector<bool>(programs.size(), true));
  // This counter hides the helper function of the same name for the rest of the test.
  std::size_t found = 0;
  for (std::size_t m = 0; m < programs.size(); ++m) {
    const QueryRuleOutcome alone = programs[m].run(root, text, "a.py", "X1");
    EXPECT_EQ(outcomes[m]->findings, alone.findings) << m;
    EXPECT_FALSE(alone.findings.empty()) << m;
    found += alone.findings.size();
  }
  // Each rule finds at least one node, so a total above the number of rules shows that some rule
  // matched more than once.
  EXPECT_GT(found, programs.size());
}

}  // namespace
}  // namespace qv
