#include "native/tree_rules.h"

#include <array>
#include <memory>
#include <new>

#include "binding/arguments.h"
#include "binding/convert.h"
#include "binding/entry_point.h"
#include "binding/module_export.h"
#include "binding/once.h"
#include "concat.h"
#include "diagnostics.h"
#include "native/pattern_arguments.h"
#include "rules/syntax_tree.h"
#include "violation_type.h"

namespace qv {
namespace {

using py::Handle;
using py::Object;
using py::Result;

// Both types share this layout. The rule is immutable once made (its fix
// memo locks), so that threads may check files with one object at the same
// time.
struct TreeRuleObject {
  PyObject_HEAD
  std::unique_ptr<const TreeRule> rule;
};

const TreeRule& rule_of(PyObject* self) { return *reinterpret_cast<TreeRuleObject*>(self)->rule; }

const QueryTreeRule& query_rule_of(PyObject* self) {
  return static_cast<const QueryTreeRule&>(rule_of(self));
}

void dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<TreeRuleObject*>(self)->rule.~unique_ptr();
  type->tp_free(self);
  Py_DECREF(type);
}

Result<Object> allocate(PyTypeObject* type, std::unique_ptr<const TreeRule> rule) {
  Result<Object> instance = py::checked(type->tp_alloc(type, 0));
  if (!instance) return instance;
  new (&reinterpret_cast<TreeRuleObject*>(instance->get())->rule)
      std::unique_ptr<const TreeRule>(std::move(rule));
  return instance;
}

// Binds the arguments of a constructor call; keyword-only parameters follow
// the first `positional` ones.
Result<void> bind_constructor(const py::Signature& signature, std::size_t positional,
                              PyObject* args, PyObject* kwargs, std::span<PyObject*> bound) {
  const auto given = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
  if (given > positional)
    return py::make_error(PyExc_TypeError,
                          concat(signature.function, " takes ", positional,
                                 " positional arguments but ", given, " were given"));
  std::vector<PyObject*> names, values;
  if (kwargs != nullptr) {
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
      names.push_back(key);
      values.push_back(value);
    }
  }
  const py::CallArguments call{{&PyTuple_GET_ITEM(args, 0), given}, names, values};
  return py::bind_arguments(signature, call, bound);
}

Result<bool> optional_flag(Handle value, std::string_view name, bool absent) {
  if (!value) return absent;
  return py::with_parameter_note(py::to_bool(value), name);
}

Result<Object> value_error(std::string_view text) {
  return py::make_error(PyExc_ValueError, text);
}

// --- QueryRule ------------------------------------------------------------

// The fix template (None or absent: no fix) and its applicability, "safe"
// (the default) or "unsafe".
Result<void> fix_options(Handle fix, Handle applicability, QueryRuleSource& source) {
  if (fix && fix.get() != Py_None) {
    Result<std::string> text = py::with_parameter_note(py::to_utf8(fix), "fix");
    if (!text) return std::unexpected(std::move(text.error()));
    source.fix = std::move(*text);
  }
  if (!applicability) return {};
  Result<std::string> kind = py::with_parameter_note(py::to_utf8(applicability), "fix_applicability");
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != "safe" && *kind != "unsafe")
    return py::make_error(PyExc_ValueError,
                          concat("rule ", source.code, ": fix-applicability: \"", *kind,
                                 "\" is neither \"safe\" nor \"unsafe\""));
  source.fix_unsafe = *kind == "unsafe";
  return {};
}

constexpr std::string_view kQueryRuleParameters[] = {
    "code", "query", "message", "test_only", "allow_noqa", "inside", "not_inside", "has", "not_has",
    "pattern", "where", "fix", "fix_applicability"};
constexpr py::Signature kQueryRuleSignature{"QueryRule()", kQueryRuleParameters, 1};
constexpr std::size_t kRelationParameters = 5, kPatternParameter = 9, kWhereParameter = 10,
                      kFixParameter = 11;

bool given(PyObject* value) { return value != nullptr && value != Py_None; }

// A QueryRule from QueryRule()'s arguments; compiled now, or, unless
// `compile_now`, when a check first needs it.
Result<Object> make_query_rule(PyTypeObject* type, PyObject* args, PyObject* kwargs,
                               bool compile_now) {
  std::array<PyObject*, std::size(kQueryRuleParameters)> bound{};
  if (auto ok = bind_constructor(kQueryRuleSignature, 3, args, kwargs, bound); !ok)
    return std::unexpected(std::move(ok.error()));
  if (!bound[2]) return py::make_error(PyExc_TypeError, "QueryRule() missing required argument 'message'");
  QueryRuleSource source;
  std::array<std::string*, 3> texts = {&source.code, &source.query, &source.message};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i == 1 && !given(bound[i])) continue;  // a pattern rule's
    Result<std::string> text = py::with_parameter_note(py::to_utf8(bound[i]), kQueryRuleParameters[i]);
    if (!text) return std::unexpected(std::move(text.error()));
    *texts[i] = std::move(*text);
  }
  if (std::optional<std::string> bad_code = check_rule_code(source.code)) return value_error(*bad_code);
  const std::string rule = concat("rule ", source.code, ": ");
  if (given(bound[1]) == given(bound[kPatternParameter]))
    return value_error(concat(rule, "give either a query or a pattern"));
  Result<bool> test_only = optional_flag(bound[3], "test_only", false);
  if (!test_only) return std::unexpected(std::move(test_only.error()));
  Result<bool> allow_noqa = optional_flag(bound[4], "allow_noqa", true);
  if (!allow_noqa) return std::unexpected(std::move(allow_noqa.error()));

  PatternRuleSource patterns;
  if (given(bound[kPatternParameter])) {
    auto read = read_patterns(bound[kPatternParameter], concat(rule, "pattern"));
    if (!read) return std::unexpected(std::move(read.error()));
    patterns.patterns = std::move(*read);
    patterns.message = source.message;
  }
  if (given(bound[kWhereParameter])) {
    if (!given(bound[kPatternParameter]))
      return value_error(concat(rule, "where: only a pattern rule has metavariables"));
    auto read = read_where(bound[kWhereParameter], concat(rule, "where"));
    if (!read) return std::unexpected(std::move(read.error()));
    patterns.where = std::move(*read);
  }
  for (Relation relation : kRelations) {
    const auto r = static_cast<std::size_t>(relation);
    PyObject* value = bound[kRelationParameters + r];
    if (!value) continue;
    auto read = read_relation(value, concat(rule, relation_key(relation)), source.relations[r],
                              patterns.relations[r]);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!patterns.relations[r].empty() && !given(bound[kPatternParameter]))
      return value_error(concat(rule, relation_key(relation),
                                ": a relation by pattern needs a pattern rule (a query rule's "
                                "relations are queries)"));
  }
  if (given(bound[kPatternParameter])) source.pattern = std::move(patterns);
  if (auto fix = fix_options(bound[kFixParameter], bound[kFixParameter + 1], source); !fix)
    return std::unexpected(std::move(fix.error()));

  if (!compile_now)
    return allocate(type, std::make_unique<const QueryTreeRule>(std::move(source), *test_only,
                                                                *allow_noqa));
  auto program = QueryRuleProgram::compile(source);
  if (!program) return value_error(concat(rule, program.error()));
  return allocate(type, std::make_unique<const QueryTreeRule>(std::move(source), std::move(*program),
                                                              *test_only, *allow_noqa));
}

PyObject* construct_query_rule(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::entry_point([&] { return make_query_rule(type, args, kwargs, true); });
}

// The rule's compiled form, or the ValueError its constructor would raise.
Result<const QueryRuleProgram*> compiled_program(const QueryTreeRule& rule) {
  auto program = rule.program();
  if (!program) return py::make_error(PyExc_ValueError, rule.described(program.error()));
  return *program;
}

enum class QueryField {
  query, message, inside, not_inside, has, not_has, pattern, where, fix, fix_applicability };

PyObject* get_query_field(PyObject* self, void* closure) {
  return py::entry_point([&]() -> Result<Object> {
    const QueryRuleSource& source = query_rule_of(self).source();
    const auto field = static_cast<QueryField>(reinterpret_cast<std::uintptr_t>(closure));
    switch (field) {
      case QueryField::query:
        if (source.pattern) return Object::borrow(Py_None);
        return py::to_str(source.query);
      case QueryField::message: return py::to_str(source.message);
      case QueryField::pattern:
        if (!source.pattern) return Object::borrow(Py_None);
        return patterns_object(source.pattern->patterns);
      case QueryField::where:
        return where_object(source.pattern ? source.pattern->where : std::vector<ConstraintSource>{});
      case QueryField::fix:
        return source.fix ? py::to_str(*source.fix) : Result<Object>(Object::borrow(Py_None));
      case QueryField::fix_applicability: return py::to_str(source.fix_unsafe ? "unsafe" : "safe");
      default: break;
    }
    const auto relation = static_cast<std::size_t>(field) - static_cast<std::size_t>(QueryField::inside);
    static const std::vector<RelationPatternSource> none;
    return relation_object(source.relations[relation],
                           source.pattern ? source.pattern->relations[relation] : none);
  });
}

// --- TreeErrorRule --------------------------------------------------------

constexpr std::string_view kTreeErrorParameters[] = {"code"};
constexpr py::Signature kTreeErrorSignature{"TreeErrorRule()", kTreeErrorParameters, 1};

Result<Object> make_tree_error_rule(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  std::array<PyObject*, 1> bound{};
  if (auto ok = bind_constructor(kTreeErrorSignature, 1, args, kwargs, bound); !ok)
    return std::unexpected(std::move(ok.error()));
  Result<std::string> code = py::with_parameter_note(py::to_utf8(bound[0]), "code");
  if (!code) return std::unexpected(std::move(code.error()));
  if (std::optional<std::string> bad_code = check_rule_code(*code)) return value_error(*bad_code);
  return allocate(type, std::make_unique<const TreeErrorRule>(std::move(*code)));
}

PyObject* construct_tree_error_rule(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::entry_point([&] { return make_tree_error_rule(type, args, kwargs); });
}

// --- shared by both -------------------------------------------------------

PyObject* get_code(PyObject* self, void*) {
  return py::entry_point([&] { return py::to_str(rule_of(self).code()); });
}
PyObject* get_test_only(PyObject* self, void*) { return PyBool_FromLong(rule_of(self).test_only()); }
PyObject* get_allow_noqa(PyObject* self, void*) {
  return PyBool_FromLong(rule_of(self).allow_noqa());
}

Result<Object> findings_list(std::vector<Violation>&& findings) {
  Result<Object> list = py::checked(PyList_New(static_cast<Py_ssize_t>(findings.size())));
  if (!list) return list;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    Result<Object> item = new_violation(std::move(findings[i]));
    if (!item) return item;
    PyList_SET_ITEM(list->get(), static_cast<Py_ssize_t>(i), item->release());
  }
  return list;
}

constexpr std::string_view kCheckParameters[] = {"path", "text"};

Result<Object> check(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const py::Signature signature{"check()", kCheckParameters, 2};
  std::array<PyObject*, 2> bound{};
  const py::CallArguments call = py::vectorcall_arguments(args, nargs, kwnames);
  if (auto ok = py::bind_arguments(signature, call, bound); !ok)
    return std::unexpected(std::move(ok.error()));
  Result<std::string> path = py::with_parameter_note(py::to_utf8(bound[0]), "path");
  if (!path) return std::unexpected(std::move(path.error()));
  Result<std::string> text = py::with_parameter_note(py::to_utf8(bound[1]), "text");
  if (!text) return std::unexpected(std::move(text.error()));

  // One parser per thread, reused from call to call.
  thread_local PythonParser parser;
  const std::optional<Tree> tree = parser.parse(*text);
  std::optional<TSNode> root;
  if (tree) root = ts_tree_root_node(tree->get());
  if (const auto* query_rule = dynamic_cast<const QueryTreeRule*>(&rule_of(self)))
    if (auto program = compiled_program(*query_rule); !program)
      return std::unexpected(std::move(program.error()));
  TreeRuleOutcome outcome = rule_of(self).run(root, *text, *path);
  if (outcome.warning) write_warning(*outcome.warning);
  return findings_list(std::move(outcome.findings));
}

PyObject* check_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return py::entry_point([&] { return check(self, args, nargs, kwnames); });
}

// (line, column, end line, end column), in the unit of findings.
Result<Object> span_tuple(const TextSpan& span) {
  return py::checked(Py_BuildValue("(KKKK)", static_cast<unsigned long long>(span.line),
                                   static_cast<unsigned long long>(span.col),
                                   static_cast<unsigned long long>(span.end_line),
                                   static_cast<unsigned long long>(span.end_col)));
}

// {name: span} of a finding's captures or metavariables.
Result<Object> capture_spans(const std::vector<std::pair<std::string, TextSpan>>& captures) {
  Result<Object> spans = py::checked(PyDict_New());
  if (!spans) return spans;
  for (const auto& [capture, at] : captures) {
    Result<Object> name = py::to_str(capture);
    if (!name) return name;
    Result<Object> span = span_tuple(at);
    if (!span) return span;
    if (PyDict_SetItem(spans->get(), name->get(), span->get()) != 0) return py::fetch_error();
  }
  return spans;
}

constexpr std::string_view kTextParameter[] = {"text"};

// The argument of a method whose one parameter is `text`, as UTF-8.
Result<std::string> text_argument(std::string_view method, PyObject* const* args,
                                  Py_ssize_t nargs, PyObject* kwnames) {
  const py::Signature signature{method, kTextParameter, 1};
  std::array<PyObject*, 1> bound{};
  const py::CallArguments call = py::vectorcall_arguments(args, nargs, kwnames);
  if (auto ok = py::bind_arguments(signature, call, bound); !ok)
    return std::unexpected(std::move(ok.error()));
  return py::with_parameter_note(py::to_utf8(bound[0]), "text");
}

// [(span, {capture: span})] per finding of the rule in `text`, in the order
// of its findings: what a fix template is filled in from.
Result<Object> fix_matches(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  Result<std::string> text = text_argument("fix_matches()", args, nargs, kwnames);
  if (!text) return std::unexpected(std::move(text.error()));

  const QueryTreeRule& rule = query_rule_of(self);
  std::optional<std::vector<FixMatch>> matches = rule.fix_memo().take(*text);
  if (!matches) {
    Result<const QueryRuleProgram*> program = compiled_program(rule);
    if (!program) return std::unexpected(std::move(program.error()));
    thread_local PythonParser parser;
    const std::optional<Tree> tree = parser.parse(*text);
    QueryRuleOutcome outcome;
    if (tree) outcome = (*program)->run(ts_tree_root_node(tree->get()), *text, "", rule.code());
    matches = fix_matches_of(outcome.matches);
  }
  Result<Object> list = py::checked(PyList_New(static_cast<Py_ssize_t>(matches->size())));
  if (!list) return list;
  for (std::size_t i = 0; i < matches->size(); ++i) {
    const FixMatch& match = (*matches)[i];
    Result<Object> span = span_tuple(match.node);
    if (!span) return span;
    Result<Object> captures = capture_spans(match.captures);
    if (!captures) return captures;
    Result<Object> item = py::checked(PyTuple_Pack(2, span->get(), captures->get()));
    if (!item) return item;
    PyList_SET_ITEM(list->get(), static_cast<Py_ssize_t>(i), item->release());
  }
  return list;
}

PyObject* fix_matches_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  return py::entry_point([&] { return fix_matches(self, args, nargs, kwnames); });
}

constexpr std::string_view kRecordFixMatchesParameters[] = {"on"};

Result<Object> record_fix_matches(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
  const py::Signature signature{"record_fix_matches()", kRecordFixMatchesParameters, 1};
  std::array<PyObject*, 1> bound{};
  const py::CallArguments call = py::vectorcall_arguments(args, nargs, kwnames);
  if (auto ok = py::bind_arguments(signature, call, bound); !ok)
    return std::unexpected(std::move(ok.error()));
  Result<bool> on = py::with_parameter_note(py::to_bool(bound[0]), "on");
  if (!on) return std::unexpected(std::move(on.error()));
  query_rule_of(self).fix_memo().set_recording(*on);
  return Object::borrow(Py_None);
}

Result<Object> top_level_statements_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                       PyObject* kwnames) {
  Result<std::string> text = text_argument("top_level_statements()", args, nargs, kwnames);
  if (!text) return std::unexpected(std::move(text.error()));
  const Statements statements = query_rule_of(self).fix_memo().statements(*text);
  if (!statements) return Object::borrow(Py_None);
  Result<Object> list = py::checked(PyList_New(static_cast<Py_ssize_t>(statements->size())));
  if (!list) return list;
  for (std::size_t i = 0; i < statements->size(); ++i) {
    const auto [start, end] = (*statements)[i];
    Result<Object> item = py::checked(Py_BuildValue("(II)", start, end));
    if (!item) return item;
    PyList_SET_ITEM(list->get(), static_cast<Py_ssize_t>(i), item->release());
  }
  return list;
}

PyObject* top_level_statements_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* kwnames) {
  return py::entry_point([&] { return top_level_statements_of(self, args, nargs, kwnames); });
}

PyObject* record_fix_matches_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) {
  return py::entry_point([&] { return record_fix_matches(self, args, nargs, kwnames); });
}

PyMethodDef query_rule_methods[] = {
    {"check", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(check_method)),
     METH_FASTCALL | METH_KEYWORDS,
     "check(path, text)\n--\n\nThe rule's findings in `text`, reported for `path`."},
    {"fix_matches", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(fix_matches_method)),
     METH_FASTCALL | METH_KEYWORDS,
     "fix_matches(text)\n--\n\nPer finding in `text`, in order: ((line, col, end_line, "
     "end_col), {capture: span}) of its node and of its match's captures."},
    {"record_fix_matches",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(record_fix_matches_method)),
     METH_FASTCALL | METH_KEYWORDS,
     "record_fix_matches(on)\n--\n\nWhile on, check runs keep the rule's fix matches of "
     "each text they check, and fix_matches() of such a text hands them out (once) instead of "
     "parsing it again; off forgets them."},
    {"top_level_statements",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(top_level_statements_method)),
     METH_FASTCALL | METH_KEYWORDS,
     "top_level_statements(text)\n--\n\nThe (start, end) byte offsets of the top-level nodes "
     "of `text` as a check run recorded them (see record_fix_matches), or None: not "
     "recorded, or the tree has an error."},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef methods[] = {
    {"check", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(check_method)),
     METH_FASTCALL | METH_KEYWORDS,
     "check(path, text)\n--\n\nThe rule's findings in `text`, reported for `path`."},
    {nullptr, nullptr, 0, nullptr},
};

void* field_closure(QueryField field) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(field));
}

PyGetSetDef query_rule_getters[] = {
    {"code", get_code, nullptr, nullptr, nullptr},
    {"test_only", get_test_only, nullptr, nullptr, nullptr},
    {"allow_noqa", get_allow_noqa, nullptr, nullptr, nullptr},
    {"query", get_query_field, nullptr, nullptr, field_closure(QueryField::query)},
    {"message", get_query_field, nullptr, nullptr, field_closure(QueryField::message)},
    {"inside", get_query_field, nullptr, nullptr, field_closure(QueryField::inside)},
    {"not_inside", get_query_field, nullptr, nullptr, field_closure(QueryField::not_inside)},
    {"has", get_query_field, nullptr, nullptr, field_closure(QueryField::has)},
    {"not_has", get_query_field, nullptr, nullptr, field_closure(QueryField::not_has)},
    {"pattern", get_query_field, nullptr, nullptr, field_closure(QueryField::pattern)},
    {"where", get_query_field, nullptr, nullptr, field_closure(QueryField::where)},
    {"fix", get_query_field, nullptr, nullptr, field_closure(QueryField::fix)},
    {"fix_applicability", get_query_field, nullptr, nullptr,
     field_closure(QueryField::fix_applicability)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef tree_error_rule_getters[] = {
    {"code", get_code, nullptr, nullptr, nullptr},
    {"test_only", get_test_only, nullptr, nullptr, nullptr},
    {"allow_noqa", get_allow_noqa, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

char kQueryRuleDoc[] =
    "QueryRule(code, query=None, message=None, *, test_only=False, allow_noqa=True, inside=(), "
    "not_inside=(), has=(), not_has=(), pattern=None, where=None, fix=None, "
    "fix_applicability='safe')\n--\n\n"
    "A rule declared by a query of the Python grammar, each node captured as @finding a "
    "finding; or by a pattern (a snippet of Python with metavariables), each node it matches "
    "a finding.";
char kTreeErrorRuleDoc[] =
    "TreeErrorRule(code)\n--\n\nOne finding at the first syntax error of a file, if it has one.";

PyType_Slot query_rule_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(construct_query_rule)},
    {Py_tp_getset, query_rule_getters},
    {Py_tp_methods, query_rule_methods},
    {Py_tp_doc, kQueryRuleDoc},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {0, nullptr},
};

PyType_Slot tree_error_rule_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(construct_tree_error_rule)},
    {Py_tp_getset, tree_error_rule_getters},
    {Py_tp_methods, methods},
    {Py_tp_doc, kTreeErrorRuleDoc},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {0, nullptr},
};

// Final (no Py_TPFLAGS_BASETYPE), immutable, and outside the cyclic
// collector: an instance refers to no Python object.
PyType_Spec query_rule_spec = {"qv_linter.QueryRule", static_cast<int>(sizeof(TreeRuleObject)), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, query_rule_slots};
PyType_Spec tree_error_rule_spec = {"qv_linter.TreeErrorRule",
                                    static_cast<int>(sizeof(TreeRuleObject)), 0,
                                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
                                    tree_error_rule_slots};

py::OnceObject query_rule_class, tree_error_rule_class;

Result<Handle> query_rule_type() {
  return query_rule_class.get([] { return py::checked(PyType_FromSpec(&query_rule_spec)); });
}
Result<Handle> tree_error_rule_type() {
  return tree_error_rule_class.get(
      [] { return py::checked(PyType_FromSpec(&tree_error_rule_spec)); });
}

Result<Object> deferred_query_rule(PyObject* args, PyObject* kwargs) {
  Result<Handle> type = query_rule_type();
  if (!type) return std::unexpected(std::move(type.error()));
  return make_query_rule(reinterpret_cast<PyTypeObject*>(type->get()), args, kwargs, false);
}

PyObject* deferred_query_rule_function(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::entry_point([&] { return deferred_query_rule(args, kwargs); });
}

Result<Object> compile_query_rule(PyObject* rule) {
  Result<Handle> type = query_rule_type();
  if (!type) return std::unexpected(std::move(type.error()));
  if (!Py_IS_TYPE(rule, reinterpret_cast<PyTypeObject*>(type->get())))
    return py::make_error(PyExc_TypeError, "compile_query_rule() takes a QueryRule");
  if (auto program = compiled_program(query_rule_of(rule)); !program)
    return std::unexpected(std::move(program.error()));
  return Object::borrow(Py_None);
}

PyObject* compile_query_rule_function(PyObject*, PyObject* rule) {
  return py::entry_point([&] { return compile_query_rule(rule); });
}

PyMethodDef deferred_query_rule_def = {
    "deferred_query_rule",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(deferred_query_rule_function)),
    METH_VARARGS | METH_KEYWORDS,
    "deferred_query_rule(code, query, message, **options)\n--\n\n"
    "A QueryRule as QueryRule() makes it, but compiled when a check first needs it, or by "
    "compile_query_rule(): for a rule known to compile. Faults other than the query's or "
    "pattern's raise at once."};

PyMethodDef compile_query_rule_def = {
    "compile_query_rule", compile_query_rule_function, METH_O,
    "compile_query_rule(rule)\n--\n\n"
    "Compiles the rule now if it was not; raises the ValueError QueryRule() would raise."};

}  // namespace

Result<void> add_tree_rules(Handle module) {
  Result<Handle> query_rule = query_rule_type();
  if (!query_rule) return std::unexpected(std::move(query_rule.error()));
  if (auto exported = py::export_name(module, "QueryRule", *query_rule); !exported) return exported;
  Result<Handle> tree_error_rule = tree_error_rule_type();
  if (!tree_error_rule) return std::unexpected(std::move(tree_error_rule.error()));
  if (auto exported = py::export_name(module, "TreeErrorRule", *tree_error_rule); !exported)
    return exported;
  if (auto exported = py::export_function(module, deferred_query_rule_def); !exported)
    return exported;
  return py::export_function(module, compile_query_rule_def);
}

const TreeRule* native_tree_rule(Handle object) {
  // Both types exist once the module is loaded, which any instance implies.
  Result<Handle> query_rule = query_rule_type();
  Result<Handle> tree_error_rule = tree_error_rule_type();
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object.get()));
  if ((query_rule && type == query_rule->get()) || (tree_error_rule && type == tree_error_rule->get()))
    return &rule_of(object.get());
  return nullptr;
}

}  // namespace qv
