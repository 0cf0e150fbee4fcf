// The command's --print-tree helper in qv_linter._native.
#pragma once

#include "binding/error.h"
#include "binding/object.h"

namespace qv {

py::Result<void> add_print_tree(py::Handle module);

}  // namespace qv
