// _native.check_found_files: check_files on paths that discovery found.
#pragma once

#include "binding/error.h"
#include "binding/object.h"

namespace qv {

py::Result<void> add_found_files_check(py::Handle module);

}  // namespace qv
