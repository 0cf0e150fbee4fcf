// The runtime's cursor against the backtracking matcher, on generated
// queries and small sources, broken ones and ones with comments included.
// Both must give the same findings wherever the cursor is trusted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "query/query_rule.h"
#include "rules/syntax_tree.h"

namespace qv {
namespace {

// Writes random queries and random Python-like sources, drawing everything from one engine.
// Adding, removing or reordering a draw therefore changes what follows for a given seed. The
// standard leaves the distributions' algorithms to the library, so a seed repeats a run only with
// the same library.
class QueryGenerator {
 public:
  explicit QueryGenerator(std::uint32_t seed) : rng_(seed) {}

  std::string query() {
    // Captures and the finding flag belong to the query being built; left over from the previous
    // one, they would name captures that the new text lacks.
    captures_.clear();
    finding_placed_ = false;
    std::string text;
    if (chance(0.1)) {
      text = "[" + leaf() + " " + leaf() + "] @finding";
      finding_placed_ = true;
    } else {
      const bool finding_inside = chance(0.3);
      text = node(0, finding_inside);
      // The finding mark was asked for on the last child, but a node may come out with no
      // children. The root then takes it, so each query has exactly one.
      if (!finding_placed_) text += " @finding";
    }
    // A predicate needs a capture to refer to, and it must share a pair of parentheses with its
    // pattern.
    if (!captures_.empty() && chance(0.6)) text = "(" + text + " " + predicate() + ")";
    return text;
  }

  std::string source() {
    static const char* const fragments[] = {
        "f(x, y)\n", "f(y, x, z)\n", "g(h(1), x)\n", "f()\n", "f(x, # c\n  y)\n",
        "x = [x, 1, y]\n", "# top\n", "if x:\n    pass\n", "if y:\n    # c\n    pass  # d\n",
        "def f(a, b=1, *c):\n    return a\n", "def g(x: int) -> int:\n    x\n    y\n",
        "try:\n    f(x)\nexcept E:\n    pass\n", "class C:\n    x = 1\n", "a + b + 1\n",
        "f(k=x, y)\n", ")\n", "if:\n", "f(\"\"*t)\n", "x = (\n", "def (:\n", "x\ny\nx\n",
    };
    std::string text;
    for (int n = 1 + pick(4); n > 0; --n) text += fragments[pick(std::size(fragments))];
    // An empty text has no character to erase, and pick(0) is not allowed.
    if (chance(0.3) && !text.empty()) text.erase(pick(text.size()), 1);
    // The added 1 lets the character go in at the very end. The literal has seven characters, so
    // pick(7) does not reach its terminator.
    if (chance(0.2)) text.insert(pick(text.size() + 1), 1, ")(:,# x"[pick(7)]);
    return text;
  }

 private:
  bool chance(double p) { return std::uniform_real_distribution<>(0, 1)(rng_) < p; }
  // Both bounds are inclusive. n must be at least 1, since 0 - 1 would wrap round to the largest
  // value.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  template <std::size_t N>
  std::string one_of(const char* const (&options)[N]) {
    return options[pick(N)];
  }

  std::string leaf() {
    static const char* const leaves[] = {
        "(identifier)", "(call)",  "(comment)", "(integer)",        "(string)",
        "(_)",          "_",       "\",\"",     "(expression_statement)", "(pass_statement)",
        "(keyword_argument)", "(ERROR)",
    };
    return one_of(leaves);
  }

  std::string capture(bool finding) {
    if (finding && !finding_placed_) {
      finding_placed_ = true;
      return " @finding";
    }
    if (!chance(0.4)) return "";
    // Numbered by the captures so far, so names do not repeat within a query: c0, then c1.
    const std::string name = "c" + std::to_string(captures_.size());
    captures_.push_back(name);
    return " @" + name;
  }

  // A node pattern with up to three child patterns.
  std::string node(int depth, bool finding_inside) {
    static const char* const parents[] = {
        "argument_list", "block", "module", "list", "parameters", "call",
        "expression_statement", "binary_operator", "if_statement", "function_definition", "_",
    };
    // Only depth 0 recurses, so nesting ends at depth 1, and the inner node is one of two kinds.
    const std::string kind = depth == 0 ? one_of(parents) : (chance(0.5) ? "call" : "argument_list");
    std::string text = "(" + kind;
    if (kind == "call" && chance(0.2)) text += " !arguments";
    if (kind == "function_definition" && chance(0.3)) text += " !return_type";
    // Gives 0 to 3 children at the root and 0 or 1 in a nested node.
    const std::size_t entries = pick(depth == 0 ? 4 : 2);
    for (std::size_t i = 0; i < entries; ++i) {
      if (chance(0.3)) text += " .";
      text += " ";
      if (kind == "call" && chance(0.4)) text += chance(0.5) ? "function: " : "arguments: ";
      std::string item;
      if (depth == 0 && chance(0.15))
        item = node(depth + 1, false);
      else if (chance(0.2))
        item = "[" + leaf() + " " + leaf() + "]";
      else
        item = leaf();
      // The empty string is listed three times in six, so about half of the children carry no
      // quantifier.
      static const char* const quantifiers[] = {"", "", "", "?", "*", "+"};
      // Only the last child may receive the finding mark, and a nested node is never asked to
      // place it inside itself.
      text += item + one_of(quantifiers) + capture(finding_inside && i + 1 == entries);
    }
    if (entries > 0 && chance(0.3)) text += " .";
    return text + ")";
  }

  std::string predicate() {
    // The two picks are independent, so a predicate may compare a capture with itself.
    const std::string a = "@" + captures_[pick(captures_.size())];
    const std::string b = "@" + captures_[pick(captures_.size())];
    static const char* const texts[] = {"\"x\"", "\"y\"", "\"1\"", "\"f(x, y)\""};
    switch (pick(8)) {
      case 0: return "(#eq? " + a + " " + one_of(texts) + ")";
      case 1: return "(#not-eq? " + a + " " + one_of(texts) + ")";
      case 2: return "(#eq? " + a + " " + b + ")";
      case 3: return "(#not-eq? " + a + " " + b + ")";
      case 4: return "(#match? " + a + " \"^[xy]\")";
      case 5: return "(#not-match? " + a + " \"^[xy]\")";
      case 6: return "(#any-of? " + a + " \"x\" \"1\")";
      default: return "(#not-any-of? " + a + " \"x\" \"1\")";
    }
  }

  std::mt19937 rng_;
  std::vector<std::string> captures_;
  bool finding_placed_ = false;
};

// Keeps the order and any repeats, so the two matchers must agree on these as well as on the
// places.
std::vector<std::pair<std::uint64_t, std::uint64_t>> positions(const QueryRuleOutcome& outcome) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const Violation& v : outcome.findings) out.emplace_back(v.line, v.col);
  return out;
}

TEST(QueryDifferentialTest, CursorAndBacktrackingFindTheSame) {
  // Compiling a query costs far more than matching it: each query meets
  // several sources.
  const bool stress = std::getenv("QV_STRESS") != nullptr;
  const int queries = stress ? 4000 : 80;
  const int sources_per_query = 8;
  // A stress run draws a new seed each time and does not print it, so the query and source in the
  // failure message are what is needed to repeat a case.
  QueryGenerator generator(stress ? std::random_device()() : 20261217u);
  int compared = 0, failures = 0;
  for (int i = 0; i < queries && failures < 5; ++i) {
    const QueryRuleSource source{"X1", generator.query(), "m", {}};
    auto cursor = QueryRuleProgram::compile(source);
    if (!cursor) continue;  // a pattern impossible in the grammar
    // The second argument asks for backtracking. The same source has just compiled, so a failure
    // here is an error and not a reason to skip.
    auto backtracking = QueryRuleProgram::compile(source, true);
    ASSERT_TRUE(backtracking) << backtracking.error();
    // Unless backtracking handles every pattern of the query, the expected side would not be
    // independent of the cursor, so such a query is not counted.
    if (backtracking->backtracking_patterns().size() != ts_query_pattern_count(backtracking->query()))
      continue;
    // At least 27 of the 80 ordinary queries must get this far, or the check at the end fails: the
    // test must not pass by skipping nearly everything.
    ++compared;
    for (int j = 0; j < sources_per_query; ++j) {
      const std::string text = generator.source();
      const std::optional<Tree> tree = parse_python(text);
      const TSNode root = ts_tree_root_node(tree->get());
      const auto expected = positions(backtracking->run(root, text, "a.py", "X1"));
      const auto actual = positions(cursor->run(root, text, "a.py", "X1"));
      if (expected != actual) {
        ++failures;
        ADD_FAILURE() << "query: " << source.query << "\nsource: " << testing::PrintToString(text)
                      << "\nbacktracking: " << testing::PrintToString(expected)
                      << "\nengine: " << testing::PrintToString(actual);
        // One mismatch is enough for a query; moving on lets the limit of five failures cover
        // different queries.
        break;
      }
    }
  }
  // Most queries compile and the backtracking matcher reads them all.
  EXPECT_GT(compared, queries / 3);
}

}  // namespace
}  // namespace qv
