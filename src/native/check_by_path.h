// _native.check_files_by_path: check_files with its findings divided by path.
#pragma once

#include "binding/error.h"
#include "binding/object.h"

namespace qv {

py::Result<void> add_check_by_path(py::Handle module);

}  // namespace qv
