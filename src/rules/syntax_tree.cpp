#include "rules/syntax_tree.h"

#include <cstdint>

namespace qv {
namespace {

struct ParserDeleter {
  void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};

}  // namespace

std::optional<Tree> parse_python(std::string_view text) {
  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  if (!parser || !ts_parser_set_language(parser.get(), tree_sitter_python())) return std::nullopt;
  // The runtime takes a 32-bit length; larger texts cannot be parsed whole.
  if (text.size() > UINT32_MAX) return std::nullopt;
  TSTree* tree = ts_parser_parse_string_encoding(parser.get(), nullptr, text.data(),
                                                 static_cast<uint32_t>(text.size()), TSInputEncodingUTF8);
  if (tree == nullptr) return std::nullopt;
  return Tree(tree);
}

}  // namespace qv
