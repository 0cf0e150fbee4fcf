#include "native/pattern_arguments.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "binding/convert.h"
#include "concat.h"

namespace qv {
namespace {

using py::Handle;
using py::Object;
using py::Result;

// A value of the wrong type is a TypeError, as for any argument; a fault
// in a value of the right type a ValueError.
std::unexpected<py::PyError> fault(std::string_view key, std::string_view what) {
  return py::make_error(PyExc_ValueError, concat(key, ": ", what));
}
std::unexpected<py::PyError> type_fault(std::string_view key, std::string_view what) {
  return py::make_error(PyExc_TypeError, concat(key, ": ", what));
}

Result<std::string> text_of(Handle value, std::string_view key) {
  if (!PyUnicode_Check(value.get())) return type_fault(key, "must be a string");
  return py::to_utf8(value);
}

// Calls `take(name, value)` for each item of a dict whose keys are among
// `known`; a key of another name is a fault.
Result<void> each_entry(Handle value, std::string_view key, std::span<const std::string_view> known,
                        const std::function<Result<void>(std::string_view, Handle)>& take) {
  if (!PyDict_Check(value.get())) return type_fault(key, "must be a table");
  Py_ssize_t position = 0;
  PyObject *name, *item;
  while (PyDict_Next(value.get(), &position, &name, &item)) {
    if (!PyUnicode_Check(name)) return type_fault(key, "a key that is not a string");
    Result<std::string> text = py::to_utf8(name);
    if (!text) return std::unexpected(std::move(text.error()));
    if (std::ranges::find(known, *text) == known.end())
      return fault(key, concat("unknown key `", *text, "`"));
    // The dict holds the item while `take` looks at it.
    Object held = Object::borrow(item);
    if (auto taken = take(*text, held); !taken) return taken;
  }
  return {};
}

// Each item of a list or tuple, or `value` alone when it is neither.
template <class Take>
Result<void> each_item(Handle value, std::string_view key, std::string_view empty, Take&& take) {
  if (!PyList_Check(value.get()) && !PyTuple_Check(value.get())) return take(value);
  Object sequence = Object::steal(PySequence_Tuple(value.get()));
  if (!sequence) return py::fetch_error();
  const Py_ssize_t size = PyTuple_GET_SIZE(sequence.get());
  if (size == 0) return fault(key, empty);
  for (Py_ssize_t i = 0; i < size; ++i)
    if (auto taken = take(Handle(PyTuple_GET_ITEM(sequence.get(), i))); !taken) return taken;
  return {};
}

constexpr std::string_view kContextKeys[] = {"context", "selector"};

Result<PatternSource> read_pattern(Handle value, std::string_view key) {
  if (PyUnicode_Check(value.get())) {
    Result<std::string> snippet = py::to_utf8(value);
    if (!snippet) return std::unexpected(std::move(snippet.error()));
    return PatternSource{std::move(*snippet), {}};
  }
  if (!PyDict_Check(value.get()))
    return type_fault(key, "a pattern is a string or a table with `context` and `selector`");
  PatternSource source;
  bool has_context = false;
  auto taken = each_entry(value, key, kContextKeys, [&](std::string_view name, Handle item) -> Result<void> {
    Result<std::string> text = text_of(item, concat(key, ".", name));
    if (!text) return std::unexpected(std::move(text.error()));
    if (name == "context") {
      source.snippet = std::move(*text);
      has_context = true;
    } else {
      source.selector = std::move(*text);
    }
    return {};
  });
  if (!taken) return std::unexpected(std::move(taken.error()));
  if (!has_context) return fault(key, "`context` is missing");
  if (source.selector.empty()) return fault(key, "`selector` is missing");
  return source;
}

Result<std::vector<std::string>> strings_of(Handle value, std::string_view key) {
  if (!PyList_Check(value.get()) && !PyTuple_Check(value.get()))
    return type_fault(key, "must be a list of strings");
  return py::to_vector<std::string>(value, [&](Handle item) { return text_of(item, key); });
}

constexpr std::string_view kWhereKeys[] = {"match", "not-match", "any-of", "not-any-of", "kind"};
constexpr std::string_view kRelationTableKeys[] = {"pattern", "field", "stop-by"};

Result<Object> str_tuple(const std::vector<std::string>& texts) {
  Result<Object> tuple = py::checked(PyTuple_New(static_cast<Py_ssize_t>(texts.size())));
  if (!tuple) return tuple;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Result<Object> item = py::to_str(texts[i]);
    if (!item) return item;
    PyTuple_SET_ITEM(tuple->get(), static_cast<Py_ssize_t>(i), item->release());
  }
  return tuple;
}

Result<void> set_item(Handle dict, std::string_view name, Result<Object> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  Result<Object> key = py::to_str(name);
  if (!key) return std::unexpected(std::move(key.error()));
  if (PyDict_SetItem(dict.get(), key->get(), value->get()) < 0) return py::fetch_error();
  return {};
}

Result<Object> pattern_object(const PatternSource& pattern) {
  if (pattern.selector.empty()) return py::to_str(pattern.snippet);
  Result<Object> dict = py::checked(PyDict_New());
  if (!dict) return dict;
  if (auto set = set_item(*dict, "context", py::to_str(pattern.snippet)); !set)
    return std::unexpected(std::move(set.error()));
  if (auto set = set_item(*dict, "selector", py::to_str(pattern.selector)); !set)
    return std::unexpected(std::move(set.error()));
  return dict;
}

// A tuple of the objects `make` gives for each item.
template <class Item, class Make>
Result<Object> tuple_of(const std::vector<Item>& items, Make&& make) {
  Result<Object> tuple = py::checked(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  if (!tuple) return tuple;
  for (std::size_t i = 0; i < items.size(); ++i) {
    Result<Object> item = make(items[i]);
    if (!item) return item;
    PyTuple_SET_ITEM(tuple->get(), static_cast<Py_ssize_t>(i), item->release());
  }
  return tuple;
}

}  // namespace

Result<std::vector<PatternSource>> read_patterns(Handle value, std::string_view key) {
  std::vector<PatternSource> patterns;
  auto taken = each_item(value, key, "an empty list of patterns", [&](Handle item) -> Result<void> {
    Result<PatternSource> pattern = read_pattern(item, key);
    if (!pattern) return std::unexpected(std::move(pattern.error()));
    patterns.push_back(std::move(*pattern));
    return {};
  });
  if (!taken) return std::unexpected(std::move(taken.error()));
  return patterns;
}

Result<std::vector<ConstraintSource>> read_where(Handle value, std::string_view where_key) {
  std::vector<ConstraintSource> where;
  if (!PyDict_Check(value.get())) return type_fault(where_key, "must be a table of metavariable names");
  Py_ssize_t position = 0;
  PyObject *name, *conditions;
  while (PyDict_Next(value.get(), &position, &name, &conditions)) {
    if (!PyUnicode_Check(name)) return type_fault(where_key, "a key that is not a string");
    Result<std::string> variable = py::to_utf8(name);
    if (!variable) return std::unexpected(std::move(variable.error()));
    const std::string key = concat(where_key, ".", *variable);
    ConstraintSource source;
    source.variable = *variable;
    Object held = Object::borrow(conditions);
    auto taken = each_entry(held, key, kWhereKeys, [&](std::string_view condition, Handle item) -> Result<void> {
      const std::string item_key = concat(key, ".", condition);
      if (condition == "any-of" || condition == "not-any-of") {
        Result<std::vector<std::string>> texts = strings_of(item, item_key);
        if (!texts) return std::unexpected(std::move(texts.error()));
        (condition == "any-of" ? source.any_of : source.not_any_of) = std::move(*texts);
        return {};
      }
      Result<std::string> text = text_of(item, item_key);
      if (!text) return std::unexpected(std::move(text.error()));
      if (condition == "match") source.match = std::move(*text);
      else if (condition == "not-match") source.not_match = std::move(*text);
      else source.kind = std::move(*text);
      return {};
    });
    if (!taken) return std::unexpected(std::move(taken.error()));
    where.push_back(std::move(source));
  }
  return where;
}

Result<void> read_relation(Handle value, std::string_view key, std::vector<std::string>& queries,
                           std::vector<RelationPatternSource>& patterns) {
  return each_item(value, key, "an empty list of queries", [&](Handle item) -> Result<void> {
    if (PyUnicode_Check(item.get())) {
      Result<std::string> query = py::to_utf8(item);
      if (!query) return std::unexpected(std::move(query.error()));
      queries.push_back(std::move(*query));
      return {};
    }
    if (!PyDict_Check(item.get()))
      return type_fault(key, "a relation is a query or a table with `pattern`");
    RelationPatternSource source;
    bool has_pattern = false;
    auto taken = each_entry(item, key, kRelationTableKeys, [&](std::string_view name, Handle entry) -> Result<void> {
      const std::string entry_key = concat(key, ".", name);
      if (name == "pattern") {
        Result<PatternSource> pattern = read_pattern(entry, entry_key);
        if (!pattern) return std::unexpected(std::move(pattern.error()));
        source.pattern = std::move(*pattern);
        has_pattern = true;
        return {};
      }
      Result<std::string> text = text_of(entry, entry_key);
      if (!text) return std::unexpected(std::move(text.error()));
      if (name == "field") {
        source.field = std::move(*text);
      } else if (*text == "end" || *text == "neighbor") {
        source.stop_by_end = *text == "end";
      } else {
        return fault(entry_key, "must be \"neighbor\" or \"end\"");
      }
      return {};
    });
    if (!taken) return taken;
    if (!has_pattern) return fault(key, "`pattern` is missing");
    patterns.push_back(std::move(source));
    return {};
  });
}

Result<Object> patterns_object(const std::vector<PatternSource>& patterns) {
  return tuple_of(patterns, pattern_object);
}

Result<Object> where_object(const std::vector<ConstraintSource>& where) {
  Result<Object> dict = py::checked(PyDict_New());
  if (!dict) return dict;
  for (const ConstraintSource& source : where) {
    Result<Object> conditions = py::checked(PyDict_New());
    if (!conditions) return conditions;
    auto put = [&](std::string_view name, Result<Object> value) { return set_item(*conditions, name, std::move(value)); };
    Result<void> set;
    if (source.match && set) set = put("match", py::to_str(*source.match));
    if (source.not_match && set) set = put("not-match", py::to_str(*source.not_match));
    if (source.any_of && set) set = put("any-of", str_tuple(*source.any_of));
    if (source.not_any_of && set) set = put("not-any-of", str_tuple(*source.not_any_of));
    if (source.kind && set) set = put("kind", py::to_str(*source.kind));
    if (set) set = set_item(*dict, source.variable, std::move(*conditions));
    if (!set) return std::unexpected(std::move(set.error()));
  }
  return dict;
}

Result<Object> relation_object(const std::vector<std::string>& queries,
                               const std::vector<RelationPatternSource>& patterns) {
  Result<Object> tuple = py::checked(PyTuple_New(static_cast<Py_ssize_t>(queries.size() + patterns.size())));
  if (!tuple) return tuple;
  Py_ssize_t at = 0;
  for (const std::string& query : queries) {
    Result<Object> item = py::to_str(query);
    if (!item) return item;
    PyTuple_SET_ITEM(tuple->get(), at++, item->release());
  }
  for (const RelationPatternSource& source : patterns) {
    Result<Object> dict = py::checked(PyDict_New());
    if (!dict) return dict;
    Result<void> set = set_item(*dict, "pattern", pattern_object(source.pattern));
    if (set && !source.field.empty()) set = set_item(*dict, "field", py::to_str(source.field));
    if (set) set = set_item(*dict, "stop-by", py::to_str(source.stop_by_end ? "end" : "neighbor"));
    if (!set) return std::unexpected(std::move(set.error()));
    PyTuple_SET_ITEM(tuple->get(), at++, dict->release());
  }
  return tuple;
}

}  // namespace qv
