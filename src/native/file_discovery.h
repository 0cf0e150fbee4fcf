// _native.discover_files: the engine's file discovery, for the command.
#pragma once

#include "binding/error.h"
#include "binding/object.h"

namespace qv {

py::Result<void> add_discovery(py::Handle module);

}  // namespace qv
