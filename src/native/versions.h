// What the extension was built from, for the command's --version.
#pragma once

#include "binding/error.h"
#include "binding/object.h"

namespace qv {

// Exports `parser_versions`: a dict naming the parsing runtime and the
// Python grammar built in, with their pinned package versions and the
// grammar's language ABI.
py::Result<void> add_versions(py::Handle module);

}  // namespace qv
