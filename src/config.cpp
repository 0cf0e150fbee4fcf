#include "config.h"

#include <toml++/toml.h>

#include <algorithm>
#include <expected>
#include <optional>

#include "concat.h"
#include "glob.h"
#include "source_file.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// A mapped value of the wrong type somewhere in the document: what was
// expected where, for a caller that reports why the default applies.
struct TypeError {
  std::string what;       // "is not a list of strings"
  std::string key = {};   // "`select`", empty for a section itself
  std::string where = {}; // "[tool.qv-lint]"

  // "has a `select` in [tool.qv-lint] that is not a list of strings"
  std::string describe() const {
    return key.empty() ? concat("has a ", where, " that ", what)
                       : concat("has a ", key, " in ", where, " that ", what);
  }
};

template <class T>
using Mapped = std::expected<T, TypeError>;

constexpr std::array<std::string_view, 4> kSectionKeys = {"select", "ignore", "exclude",
                                                         "per-file-ignores"};

// A path naming a file called pyproject.toml is that file; anything else is
// taken as the directory that holds it.
fs::path choose_file(std::string_view config_path) {
  const fs::path path(config_path);
  std::error_code error;
  if (path.filename() == "pyproject.toml" && fs::is_regular_file(path, error)) return path;
  return path / "pyproject.toml";
}

std::unexpected<TypeError> type_error(std::string what) {
  return std::unexpected(TypeError{std::move(what)});
}

Mapped<std::vector<std::string>> map_string_array(const toml::node& node) {
  const toml::array* array = node.as_array();
  if (!array) return type_error("is not a list of strings");
  std::vector<std::string> strings;
  strings.reserve(array->size());
  for (const toml::node& element : *array) {
    const toml::value<std::string>* string = element.as_string();
    if (!string) return type_error("is not a list of strings");
    strings.push_back(string->get());
  }
  return strings;
}

Mapped<std::unordered_map<std::string, std::vector<std::string>>> map_per_file_ignores(
    const toml::node& node) {
  const toml::table* table = node.as_table();
  if (!table) return type_error("is not a table of lists of strings");
  std::unordered_map<std::string, std::vector<std::string>> ignores;
  for (const auto& [key, value] : *table) {
    Mapped<std::vector<std::string>> codes = map_string_array(value);
    if (!codes) return type_error("is not a table of lists of strings");
    ignores.emplace(std::string(key.str()), std::move(*codes));
  }
  return ignores;
}

// Maps `table[key]` onto `field` when the key is present; keeps the default
// otherwise.
template <class Field, class Mapper>
Mapped<void> map_key(const toml::table& table, std::string_view key, Field& field, Mapper map) {
  const toml::node* node = table.get(key);
  if (!node) return {};
  Mapped<Field> value = map(*node);
  if (!value) return std::unexpected(TypeError{value.error().what, concat("`", key, "`")});
  field = std::move(*value);
  return {};
}

Mapped<Config> map_section(const toml::node& node) {
  const toml::table* table = node.as_table();
  if (!table) return type_error("is not a table");
  Config config;
  Mapped<void> mapped = map_key(*table, "select", config.select, map_string_array);
  if (mapped) mapped = map_key(*table, "ignore", config.ignore, map_string_array);
  if (mapped) mapped = map_key(*table, "exclude", config.exclude, map_string_array);
  if (mapped)
    mapped = map_key(*table, "per-file-ignores", config.per_file_ignores, map_per_file_ignores);
  if (!mapped) return std::unexpected(std::move(mapped.error()));
  return config;
}

// The section under `key` of the tool table, or nothing when it is absent.
Mapped<std::optional<Config>> map_optional_section(const toml::table& tool, std::string_view key) {
  const toml::node* node = tool.get(key);
  if (!node) return std::optional<Config>();
  Mapped<Config> config = map_section(*node);
  if (!config) {
    TypeError error = config.error();
    error.where = concat("[tool.", key, "]");
    return std::unexpected(std::move(error));
  }
  return std::optional<Config>(std::move(*config));
}

// The name of the section that the document's configuration comes from.
std::string_view section_in_use(const toml::table& tool) {
  return tool.contains("qv-lint") ? "qv-lint" : "qv-linter";
}

// The configuration that the document asks for, or nothing when it holds
// neither section. Both sections are checked, even the one not used.
Mapped<std::optional<Config>> map_document(const toml::table& document) {
  const toml::node* tool_node = document.get("tool");
  if (!tool_node) return std::optional<Config>();
  const toml::table* tool = tool_node->as_table();
  if (!tool) return std::unexpected(TypeError{"is not a table", "", "[tool]"});
  Mapped<std::optional<Config>> lint = map_optional_section(*tool, "qv-lint");
  if (!lint) return lint;
  Mapped<std::optional<Config>> linter = map_optional_section(*tool, "qv-linter");
  if (!linter) return linter;
  // The sections are never merged: an empty [tool.qv-lint] still wins.
  return *lint ? std::move(lint) : std::move(linter);
}

std::vector<std::string> unknown_keys(const toml::table& document) {
  const toml::table* section = nullptr;
  std::string_view name;
  if (const toml::table* tool = document["tool"].as_table()) {
    name = section_in_use(*tool);
    section = (*tool)[name].as_table();
  }
  std::vector<std::string> unknown;
  if (!section) return unknown;
  for (const auto& [key, value] : *section) {
    if (std::find(kSectionKeys.begin(), kSectionKeys.end(), key.str()) == kSectionKeys.end())
      unknown.push_back(concat("[tool.", name, "] ", key.str()));
  }
  return unknown;
}

bool is_invalid_pattern(const std::string& pattern) { return !GlobPattern::compile(pattern); }

std::vector<std::string> invalid_patterns(const Config& config) {
  std::vector<std::string> invalid;
  std::copy_if(config.exclude.begin(), config.exclude.end(), std::back_inserter(invalid),
               is_invalid_pattern);
  std::vector<std::string> invalid_keys;
  for (const auto& [pattern, codes] : config.per_file_ignores)
    if (is_invalid_pattern(pattern)) invalid_keys.push_back(pattern);
  // The map has no order of its own; the report should not change from run to run.
  std::sort(invalid_keys.begin(), invalid_keys.end());
  invalid.insert(invalid.end(), invalid_keys.begin(), invalid_keys.end());
  return invalid;
}

}  // namespace

ConfigReport load_config_report(std::string_view config_path) {
  ConfigReport report;
  report.file = choose_file(config_path);
  std::error_code error;
  if (!fs::exists(report.file, error)) return report;
  const std::expected<std::string, std::string> text = read_source_file(report.file);
  if (!text) {
    report.fallback_reason = concat("cannot be read: ", text.error());
    return report;
  }
  // The parser skips a leading byte-order mark itself.
  toml::parse_result document = toml::parse(*text);
  if (!document) {
    const toml::parse_error& parse_error = document.error();
    report.fallback_reason =
        concat("is not valid TOML: ", parse_error.description(), " (line ",
               parse_error.source().begin.line, ", column ", parse_error.source().begin.column,
               ")");
    return report;
  }
  Mapped<std::optional<Config>> config = map_document(document.table());
  if (!config) {
    report.fallback_reason = config.error().describe();
    return report;
  }
  if (!*config) return report;
  report.config = std::move(**config);
  report.unknown_keys = unknown_keys(document.table());
  report.invalid_patterns = invalid_patterns(report.config);
  return report;
}

Config load_config(std::string_view config_path) {
  return load_config_report(config_path).config;
}

}  // namespace qv
