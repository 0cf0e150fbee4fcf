// _native.list_syntax_tree(source): the syntax tree of a source text as the
// query rules see it, for the command's --print-tree.
#include "native/print_tree.h"

#include <string>

#include "binding/convert.h"
#include "binding/entry_point.h"
#include "binding/module_export.h"
#include "tree_listing.h"

namespace qv {
namespace {

using py::Handle;
using py::Object;
using py::Result;

Result<Object> list_syntax_tree_impl(Handle source) {
  Result<std::string> text = py::with_parameter_note(py::to_utf8(source), "source");
  if (!text) return std::unexpected(std::move(text.error()));
  return py::to_str(list_syntax_tree(*text));
}

PyObject* list_syntax_tree_entry(PyObject* /*module*/, PyObject* source) {
  return py::entry_point([&] { return list_syntax_tree_impl(source); });
}

PyMethodDef list_syntax_tree_def = {
    "list_syntax_tree", list_syntax_tree_entry, METH_O,
    "list_syntax_tree(source, /)\n--\n\n"
    "The syntax tree of the Python source text, one node a line."};

}  // namespace

Result<void> add_print_tree(Handle module) {
  return py::export_function(module, list_syntax_tree_def);
}

}  // namespace qv
