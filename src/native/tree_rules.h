// The Python types of the native rules, QueryRule and TreeErrorRule, in the
// module qv_linter._native.
#pragma once

#include "binding/error.h"
#include "tree_rule.h"

namespace qv {

py::Result<void> add_tree_rules(py::Handle module);

// The native rule behind `object` when its type is exactly one of these
// types (both are final, so no subclass can override `check`), else null.
const TreeRule* native_tree_rule(py::Handle object);

}  // namespace qv
