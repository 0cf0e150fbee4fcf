#include "tree_listing.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(TreeListingTest, ListsNamedNodesAndFieldsWithOneBasedByteColumns) {
  EXPECT_EQ(list_syntax_tree("x = a + \"\xC3\xA9\"\nif x:\n\treturn\n"),
            "module 1:1-4:1\n"
            "  expression_statement 1:1-1:13\n"
            "    assignment 1:1-1:13\n"
            "      left: identifier 1:1-1:2 \"x\"\n"
            "      right: binary_operator 1:5-1:13\n"
            "        left: identifier 1:5-1:6 \"a\"\n"
            "        operator: \"+\" 1:7-1:8\n"
            "        right: string 1:9-1:13\n"
            "          string_start 1:9-1:10 \"\\\"\"\n"
            "          string_content 1:10-1:12 \"\xC3\xA9\"\n"
            "          string_end 1:12-1:13 \"\\\"\"\n"
            "  if_statement 2:1-3:8\n"
            "    condition: identifier 2:4-2:5 \"x\"\n"
            "    consequence: block 3:2-3:8\n"
            "      return_statement 3:2-3:8\n");
}

TEST(TreeListingTest, KeepsEveryNodeOnOneLine) {
  EXPECT_EQ(list_syntax_tree("'''a\n\tb\x01\"'''"),
            "module 1:1-2:8\n"
            "  expression_statement 1:1-2:8\n"
            "    string 1:1-2:8\n"
            "      string_start 1:1-1:4 \"'''\"\n"
            "      string_content 1:4-2:5 \"a\\n\\tb\\x01\\\"\"\n"
            "      string_end 2:5-2:8 \"'''\"\n");
}

TEST(TreeListingTest, ShowsErrorNodesAndEmptyTexts) {
  const std::string listing = list_syntax_tree("def f(:\n    pass\nx = (1 +)\n");
  EXPECT_NE(listing.find("ERROR"), std::string::npos) << listing;
  EXPECT_EQ(list_syntax_tree(""), "module 1:1-1:1\n");
}

TEST(TreeListingTest, ListsEveryTokenWhenAsked) {
  EXPECT_EQ(list_syntax_tree("async def f(): pass\n", true),
            "module 1:1-2:1\n"
            "  function_definition 1:1-1:20\n"
            "    \"async\" 1:1-1:6\n"
            "    \"def\" 1:7-1:10\n"
            "    name: identifier 1:11-1:12 \"f\"\n"
            "    parameters: parameters 1:12-1:14\n"
            "      \"(\" 1:12-1:13\n"
            "      \")\" 1:13-1:14\n"
            "    \":\" 1:14-1:15\n"
            "    body: block 1:16-1:20\n"
            "      pass_statement 1:16-1:20\n"
            "        \"pass\" 1:16-1:20\n");
}

}  // namespace
}  // namespace qv
