#include "query/pattern_syntax.h"

#include <cctype>
#include <string>

#include "query/compiled_query.h"
#include "rules/syntax_tree.h"

namespace qv {
namespace {

// A recursive-descent reader over the text of one pattern that the runtime
// has already compiled, so that the text is known to be well formed: any
// surprise just makes the reader give up.
class PatternReader {
 public:
  PatternReader(const TSQuery* query, std::string_view text)
      : query_(query), language_(tree_sitter_python()), text_(text) {}

  std::optional<PatternItem> read() {
    std::optional<PatternItem> item = read_item();
    if (!item) return std::nullopt;
    while (predicate_follows())
      if (!skip_predicate()) return std::nullopt;
    skip_space();
    if (pos_ != text_.size()) return std::nullopt;
    // A top-level group of one node, beside predicates, is that node.
    if (item->form == PatternItem::Form::group) {
      if (item->children.entries.size() != 1 || item->children.entries[0].anchored_before ||
          item->children.anchored_after)
        return std::nullopt;
      PatternItem inner = std::move(item->children.entries[0].item[0]);
      item = std::move(inner);
    }
    if (!is_single_node(*item)) return std::nullopt;
    if (item->form == PatternItem::Form::alternation)
      for (const PatternItem& alternative : item->alternatives)
        if (!is_single_node(alternative)) return std::nullopt;
    return item;
  }

 private:
  // An item that matches one node (an alternation: of its alternatives).
  static bool is_single_node(const PatternItem& item) {
    return item.form != PatternItem::Form::group && item.quantifier == Quantifier::one &&
           item.field == 0;
  }

  void skip_space() {
    while (pos_ < text_.size()) {
      if (std::isspace(static_cast<unsigned char>(text_[pos_]))) {
        ++pos_;
      } else if (text_[pos_] == ';') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }
  bool at(char c) {
    skip_space();
    return pos_ < text_.size() && text_[pos_] == c;
  }
  static bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
           c == '?' || c == '!';
  }
  std::string_view read_name() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // `name` is followed by ":" (a field) rather than being a kind.
  bool field_follows() {
    std::size_t look = pos_;
    while (look < text_.size() && is_name_char(text_[look])) ++look;
    return look > pos_ && look < text_.size() && text_[look] == ':';
  }

  // Whether a predicate "(#...)" comes next; if so, reads up to its "#".
  bool predicate_follows() {
    if (!at('(')) return false;
    std::size_t look = pos_ + 1;
    while (look < text_.size() && std::isspace(static_cast<unsigned char>(text_[look]))) ++look;
    if (look == text_.size() || text_[look] != '#') return false;
    pos_ = look + 1;
    return true;
  }

  // Skips the rest of a predicate, its strings included.
  bool skip_predicate() {
    int depth = 1;
    while (pos_ < text_.size() && depth > 0) {
      const char c = text_[pos_++];
      if (c == '"') {
        if (!read_string()) return false;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        --depth;
      }
    }
    return depth == 0;
  }

  // A string's contents, its opening quote read.
  std::optional<std::string> read_string() {
    std::string value;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char c = text_[pos_++];
      if (c == '\\' && pos_ < text_.size()) {
        c = text_[pos_++];
        if (c == 'n') c = '\n';
        else if (c == 'r') c = '\r';
        else if (c == 't') c = '\t';
        else if (c == '0') c = '\0';
      }
      value.push_back(c);
    }
    if (pos_ == text_.size()) return std::nullopt;
    ++pos_;
    return value;
  }

  std::optional<TSSymbol> symbol(std::string_view name, bool named) {
    const TSSymbol id = ts_language_symbol_for_name(language_, name.data(),
                                                    static_cast<std::uint32_t>(name.size()), named);
    if (id == 0 || ts_language_symbol_type(language_, id) == TSSymbolTypeSupertype)
      return std::nullopt;
    return id;
  }

  static void set_field(PatternItem& item, TSFieldId field) {
    item.field = field;
    for (PatternItem& alternative : item.alternatives) set_field(alternative, field);
  }

  std::optional<PatternItem> read_item() {
    skip_space();
    if (pos_ >= text_.size()) return std::nullopt;
    PatternItem item;
    if (field_follows()) {
      const std::string_view name = read_name();
      ++pos_;  // ':'
      item.field = ts_language_field_id_for_name(language_, name.data(),
                                                 static_cast<std::uint32_t>(name.size()));
      if (item.field == 0) return std::nullopt;
      std::optional<PatternItem> inner = read_item();
      if (!inner || inner->field != 0 || inner->form == PatternItem::Form::group)
        return std::nullopt;
      set_field(*inner, item.field);
      return inner;
    }
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      std::optional<std::string> value = read_string();
      if (!value) return std::nullopt;
      std::optional<TSSymbol> id = symbol(*value, false);
      if (!id) return std::nullopt;
      item.symbol = *id;
      item.token = true;
    } else if (c == '_' && (pos_ + 1 == text_.size() || !is_name_char(text_[pos_ + 1]))) {
      ++pos_;
      item.form = PatternItem::Form::any;
    } else if (c == '[') {
      ++pos_;
      item.form = PatternItem::Form::alternation;
      while (!at(']')) {
        std::optional<PatternItem> alternative = read_item();
        if (!alternative || alternative->form == PatternItem::Form::group) return std::nullopt;
        item.alternatives.push_back(std::move(*alternative));
      }
      ++pos_;
      if (item.alternatives.empty()) return std::nullopt;
    } else if (c == '(') {
      ++pos_;
      if (!read_parenthesised(item)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    if (!read_suffixes(item)) return std::nullopt;
    if (item.form == PatternItem::Form::alternation) {
      // A capture of the alternation captures the alternative that matched.
      for (PatternItem& alternative : item.alternatives)
        alternative.captures.insert(alternative.captures.end(), item.captures.begin(),
                                    item.captures.end());
      item.captures.clear();
    }
    if (item.form == PatternItem::Form::group && !item.captures.empty()) return std::nullopt;
    return item;
  }

  // A node pattern or a group, its "(" read.
  bool read_parenthesised(PatternItem& item) {
    skip_space();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '(' || c == '[' || c == '"' || c == '.' || field_follows()) {
      item.form = PatternItem::Form::group;
      if (!read_sequence(item.children)) return false;
      return !item.children.anchored_after && !item.children.entries.empty();
    }
    if (c == '#') return false;  // a predicate alone is not a pattern
    const std::string_view name = read_name();
    if (name.empty()) return false;
    if (name == "_") {
      item.form = PatternItem::Form::named_any;
    } else {
      if (at('/')) return false;  // a supertype's subtype
      if (name == "MISSING") return false;
      std::optional<TSSymbol> id = symbol(name, true);
      if (!id) return false;
      item.symbol = *id;
    }
    return read_sequence(item.children, &item.negated_fields);
  }

  // Child patterns up to the closing ")", which it reads.
  bool read_sequence(PatternSequence& sequence, std::vector<TSFieldId>* negated = nullptr) {
    bool anchor = false;
    for (;;) {
      skip_space();
      if (pos_ >= text_.size()) return false;
      const char c = text_[pos_];
      if (c == ')') {
        ++pos_;
        sequence.anchored_after = anchor;
        return true;
      }
      if (c == '.') {
        ++pos_;
        anchor = true;
        continue;
      }
      if (c == '!') {
        if (negated == nullptr) return false;
        ++pos_;
        const std::string_view name = read_name();
        const TSFieldId field = ts_language_field_id_for_name(
            language_, name.data(), static_cast<std::uint32_t>(name.size()));
        if (field == 0) return false;
        negated->push_back(field);
        continue;
      }
      if (predicate_follows()) {
        if (!skip_predicate()) return false;
        continue;
      }
      std::optional<PatternItem> item = read_item();
      if (!item) return false;
      PatternSequence::Entry entry{anchor, {}};
      entry.item.push_back(std::move(*item));
      sequence.entries.push_back(std::move(entry));
      anchor = false;
    }
  }

  bool read_suffixes(PatternItem& item) {
    for (;;) {
      skip_space();
      if (pos_ >= text_.size()) return true;
      const char c = text_[pos_];
      if (c == '?' || c == '*' || c == '+') {
        if (item.quantifier != Quantifier::one) return false;
        item.quantifier = c == '?'   ? Quantifier::optional
                          : c == '*' ? Quantifier::zero_or_more
                                     : Quantifier::one_or_more;
        ++pos_;
      } else if (c == '@') {
        ++pos_;
        const std::string_view name = read_name();
        std::optional<std::uint32_t> id = find_capture(query_, name);
        if (!id) return false;
        item.captures.push_back(*id);
      } else {
        return true;
      }
    }
  }

  const TSQuery* query_;
  const TSLanguage* language_;
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool part_needs_backtracking(const PatternItem& item);

bool sequence_needs_backtracking(const PatternSequence& sequence) {
  const auto& entries = sequence.entries;
  // Whether every entry so far is anchored to the one before it, from the
  // first child on: then each has one place to go.
  bool pinned = true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    pinned = pinned && entries[i].anchored_before;
    const bool anchored_after =
        i + 1 < entries.size() ? entries[i + 1].anchored_before : sequence.anchored_after;
    // The cursor commits to the first sibling that fits a child pattern
    // without captures or children, even when an anchor after it then fails.
    if (anchored_after && !pinned) return true;
    const PatternItem& item = entries[i].item[0];
    const bool anchored = entries[i].anchored_before || anchored_after;
    const bool quantified = item.quantifier != Quantifier::one;
    if (quantified && (anchored || holds_captures(item))) return true;
    if (anchored && (item.form == PatternItem::Form::alternation ||
                     item.form == PatternItem::Form::group))
      return true;
    // An anchor counts named nodes only: next to a pattern that also takes
    // anonymous ones, the cursor commits to the first node that fits.
    if (anchored && (item.form == PatternItem::Form::any || item.token)) return true;
    if (part_needs_backtracking(item)) return true;
  }
  return false;
}

}  // namespace

bool holds_captures(const PatternItem& item) {
  if (!item.captures.empty()) return true;
  for (const PatternItem& alternative : item.alternatives)
    if (holds_captures(alternative)) return true;
  for (const PatternSequence::Entry& entry : item.children.entries)
    if (holds_captures(entry.item[0])) return true;
  return false;
}

std::optional<PatternItem> read_pattern(const TSQuery* query, std::string_view text) {
  return PatternReader(query, text).read();
}

namespace {

bool part_needs_backtracking(const PatternItem& item) {
  for (const PatternItem& alternative : item.alternatives)
    if (alternative.quantifier != Quantifier::one || part_needs_backtracking(alternative))
      return true;
  return sequence_needs_backtracking(item.children);
}

// A wildcard root whose children may all be absent: the cursor then drops
// the root's captures.
bool wildcard_root_of_optional_children(const PatternItem& root) {
  if (root.form != PatternItem::Form::named_any && root.form != PatternItem::Form::any) return false;
  for (const PatternSequence::Entry& entry : root.children.entries) {
    const Quantifier quantifier = entry.item[0].quantifier;
    if (quantifier == Quantifier::optional || quantifier == Quantifier::zero_or_more) return true;
  }
  return false;
}

}  // namespace

bool needs_backtracking(const PatternItem& pattern) {
  if (wildcard_root_of_optional_children(pattern)) return true;
  for (const PatternItem& alternative : pattern.alternatives)
    if (wildcard_root_of_optional_children(alternative)) return true;
  return part_needs_backtracking(pattern);
}

}  // namespace qv
