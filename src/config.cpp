#include "config.h"

#include <toml++/toml.h>

#include <expected>
#include <optional>

#include "source_file.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// A mapped value of the wrong type somewhere in the document. Its details
// are never shown: any such error gives the default configuration.
struct TypeError {};

template <class T>
using Mapped = std::expected<T, TypeError>;

// A path naming a file called pyproject.toml is that file; anything else is
// taken as the directory that holds it.
fs::path choose_file(std::string_view config_path) {
  const fs::path path(config_path);
  std::error_code error;
  if (path.filename() == "pyproject.toml" && fs::is_regular_file(path, error)) return path;
  return path / "pyproject.toml";
}

Mapped<std::vector<std::string>> map_string_array(const toml::node& node) {
  const toml::array* array = node.as_array();
  if (!array) return std::unexpected(TypeError{});
  std::vector<std::string> strings;
  strings.reserve(array->size());
  for (const toml::node& element : *array) {
    const toml::value<std::string>* string = element.as_string();
    if (!string) return std::unexpected(TypeError{});
    strings.push_back(string->get());
  }
  return strings;
}

Mapped<std::unordered_map<std::string, std::vector<std::string>>> map_per_file_ignores(
    const toml::node& node) {
  const toml::table* table = node.as_table();
  if (!table) return std::unexpected(TypeError{});
  std::unordered_map<std::string, std::vector<std::string>> ignores;
  for (const auto& [key, value] : *table) {
    Mapped<std::vector<std::string>> codes = map_string_array(value);
    if (!codes) return std::unexpected(codes.error());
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
  if (!value) return std::unexpected(value.error());
  field = std::move(*value);
  return {};
}

Mapped<Config> map_section(const toml::node& node) {
  const toml::table* table = node.as_table();
  if (!table) return std::unexpected(TypeError{});
  Config config;
  const bool mapped =
      map_key(*table, "select", config.select, map_string_array) &&
      map_key(*table, "ignore", config.ignore, map_string_array) &&
      map_key(*table, "exclude", config.exclude, map_string_array) &&
      map_key(*table, "per-file-ignores", config.per_file_ignores, map_per_file_ignores);
  if (!mapped) return std::unexpected(TypeError{});
  return config;
}

// The section under `key` of the tool table, or nothing when it is absent.
Mapped<std::optional<Config>> map_optional_section(const toml::table& tool, std::string_view key) {
  const toml::node* node = tool.get(key);
  if (!node) return std::optional<Config>();
  Mapped<Config> config = map_section(*node);
  if (!config) return std::unexpected(config.error());
  return std::optional<Config>(std::move(*config));
}

// The configuration that the document asks for, or nothing when it holds
// neither section. Both sections are checked, even the one not used.
Mapped<std::optional<Config>> map_document(const toml::table& document) {
  const toml::node* tool_node = document.get("tool");
  if (!tool_node) return std::optional<Config>();
  const toml::table* tool = tool_node->as_table();
  if (!tool) return std::unexpected(TypeError{});
  Mapped<std::optional<Config>> lint = map_optional_section(*tool, "qv-lint");
  if (!lint) return lint;
  Mapped<std::optional<Config>> linter = map_optional_section(*tool, "qv-linter");
  if (!linter) return linter;
  // The sections are never merged: an empty [tool.qv-lint] still wins.
  return *lint ? std::move(lint) : std::move(linter);
}

}  // namespace

Config load_config(std::string_view config_path) {
  const std::expected<std::string, std::string> text = read_source_file(choose_file(config_path));
  if (!text) return Config{};
  // The parser skips a leading byte-order mark itself.
  toml::parse_result document = toml::parse(*text);
  if (!document) return Config{};
  Mapped<std::optional<Config>> config = map_document(document.table());
  if (!config || !*config) return Config{};
  return std::move(**config);
}

}  // namespace qv
