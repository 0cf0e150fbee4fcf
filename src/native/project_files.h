// The discovery half of a check run, for the command's project handling.
#pragma once

#include <Python.h>

#include "binding/error.h"
#include "binding/object.h"

namespace qv {

// Adds python_files(path, config_path) to the module.
py::Result<void> add_project_files(py::Handle module);

}  // namespace qv
