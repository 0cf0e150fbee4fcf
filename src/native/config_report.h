// Adds config_report to the module _native.
#pragma once

#include "binding/error.h"

namespace qv {

py::Result<void> add_config_report(py::Handle module);

}  // namespace qv
