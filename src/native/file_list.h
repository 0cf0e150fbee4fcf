// Adds python_files to the module _native.
#pragma once

#include "binding/error.h"

namespace qv {

py::Result<void> add_file_list(py::Handle module);

}  // namespace qv
