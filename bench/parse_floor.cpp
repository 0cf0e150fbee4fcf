// The parsing floor of the benchmark: reads every Python file below the given
// paths and parses it once with the same runtime and grammar as the linter's
// rules, doing nothing else. No check run can be faster than this.
//
//   parse_floor PATH...     directories are walked for *.py, files taken as given
//   parse_floor @LIST       one path per line, as the benchmark's file lists
//
// Prints the number of files and bytes parsed, and of files it could not read.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tree_sitter/api.h>

extern "C" const TSLanguage* tree_sitter_python();

namespace {

namespace fs = std::filesystem;

struct ParserDeleter {
  void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};

std::vector<fs::path> python_files_below(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::end(it);
       it.increment(error)) {
    if (it->path().extension() == ".py" && it->is_regular_file()) files.push_back(it->path());
  }
  // Walk order depends on the file system; sorting keeps runs comparable.
  std::ranges::sort(files);
  return files;
}

std::vector<fs::path> paths_listed_in(const fs::path& list) {
  std::vector<fs::path> files;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) files.emplace_back(line);
  return files;
}

std::vector<fs::path> expand(int argc, char** argv) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::vector<fs::path> more;
    if (arg.starts_with('@')) more = paths_listed_in(arg.substr(1));
    else if (fs::is_directory(arg)) more = python_files_below(arg);
    else more = {fs::path(arg)};
    files.insert(files.end(), more.begin(), more.end());
  }
  return files;
}

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH... | @LIST\n", argv[0]);
    return 2;
  }
  // One parser for the whole run: the floor leaves out even the per-file
  // parser setup that the rules do.
  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  if (!ts_parser_set_language(parser.get(), tree_sitter_python())) {
    std::fprintf(stderr, "parse_floor: the runtime refuses the grammar\n");
    return 1;
  }
  std::uint64_t files = 0, bytes = 0, unreadable = 0;
  for (const fs::path& path : expand(argc, argv)) {
    std::optional<std::string> text = read_whole(path);
    if (!text || text->size() > UINT32_MAX) {
      ++unreadable;
      continue;
    }
    TSTree* tree = ts_parser_parse_string_encoding(parser.get(), nullptr, text->data(),
                                                   static_cast<std::uint32_t>(text->size()),
                                                   TSInputEncodingUTF8);
    if (tree != nullptr) ts_tree_delete(tree);
    ++files;
    bytes += text->size();
  }
  std::printf("files %llu bytes %llu unreadable %llu\n", static_cast<unsigned long long>(files),
              static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(unreadable));
  return 0;
}
