#include "native/versions.h"

#include <Python.h>

#include "binding/module_export.h"
#include "rules/syntax_tree.h"

// The build passes the packages and versions that the set-up pinned.
#ifndef QV_RUNTIME_PACKAGE
#error "QV_RUNTIME_PACKAGE, QV_RUNTIME_VERSION, QV_GRAMMAR_PACKAGE and QV_GRAMMAR_VERSION come from the build"
#endif

namespace qv {

py::Result<void> add_versions(py::Handle module) {
  // The ABI is asked of the compiled grammar itself, not of its package.
  const unsigned grammar_abi = ts_language_version(tree_sitter_python());
  py::Result<py::Object> versions = py::checked(Py_BuildValue(
      "{s:s,s:s,s:s,s:s,s:I}",
      "runtime", QV_RUNTIME_PACKAGE,
      "runtime_version", QV_RUNTIME_VERSION,
      "grammar", QV_GRAMMAR_PACKAGE,
      "grammar_version", QV_GRAMMAR_VERSION,
      "grammar_abi", grammar_abi));
  if (!versions) return std::unexpected(std::move(versions.error()));
  return py::export_name(module, "parser_versions", *versions);
}

}  // namespace qv
