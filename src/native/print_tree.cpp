// _native.list_syntax_tree(source): the syntax tree of a source text as the
// query rules see it, for the command's --print-tree.
#include "native/print_tree.h"

#include <string>

#include "binding/arguments.h"
#include "binding/convert.h"
#include "binding/entry_point.h"
#include "binding/module_export.h"
#include "tree_listing.h"

namespace qv {
namespace {

using py::Handle;
using py::Object;
using py::Result;

constexpr std::string_view kParameterNames[] = {"source", "all_tokens"};
constexpr py::Signature kSignature{"list_syntax_tree()", kParameterNames, 1};

Result<Object> list_syntax_tree_impl(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const py::CallArguments call = py::vectorcall_arguments(args, nargs, kwnames);
  PyObject* bound[2] = {};
  if (Result<void> ok = py::bind_arguments(kSignature, call, bound); !ok)
    return std::unexpected(std::move(ok.error()));
  Result<std::string> text = py::with_parameter_note(py::to_utf8(bound[0]), "source");
  if (!text) return std::unexpected(std::move(text.error()));
  bool all_tokens = false;
  if (bound[1] != nullptr) {
    Result<bool> flag = py::with_parameter_note(py::to_bool(bound[1]), "all_tokens");
    if (!flag) return std::unexpected(std::move(flag.error()));
    all_tokens = *flag;
  }
  return py::to_str(list_syntax_tree(*text, all_tokens));
}

PyObject* list_syntax_tree_entry(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
  return py::entry_point([&] { return list_syntax_tree_impl(args, nargs, kwnames); });
}

PyMethodDef list_syntax_tree_def = {
    "list_syntax_tree",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(list_syntax_tree_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    "list_syntax_tree(source, all_tokens=False)\n--\n\n"
    "The syntax tree of the Python source text, one node a line; with\n"
    "all_tokens, every anonymous token too."};

}  // namespace

Result<void> add_print_tree(Handle module) {
  return py::export_function(module, list_syntax_tree_def);
}

}  // namespace qv
