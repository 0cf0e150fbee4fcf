// One file as the rules of a check run see it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "rules/syntax_tree.h"

namespace qv {

// The file's path, the path's text, its content and its syntax tree. The
// tree is parsed on first request and then shared, so that every rule that
// walks the file pays for one parse between them.
class FileUnderCheck {
 public:
  FileUnderCheck(const std::filesystem::path& path, const std::string& path_text,
                 std::string_view text, PythonParser& parser)
      : path_(path), path_text_(path_text), text_(text), parser_(parser) {}
  FileUnderCheck(const FileUnderCheck&) = delete;
  FileUnderCheck& operator=(const FileUnderCheck&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::string& path_text() const { return path_text_; }
  std::string_view text() const { return text_; }

  // The root of the syntax tree, or nothing when the text cannot be parsed.
  std::optional<TSNode> syntax_root() const {
    if (!parsed_) {
      tree_ = parser_.parse(text_);
      parsed_ = true;
    }
    if (!tree_) return std::nullopt;
    return ts_tree_root_node(tree_->get());
  }

 private:
  const std::filesystem::path& path_;
  const std::string& path_text_;
  std::string_view text_;
  PythonParser& parser_;
  mutable bool parsed_ = false;
  mutable std::optional<Tree> tree_;
};

}  // namespace qv
