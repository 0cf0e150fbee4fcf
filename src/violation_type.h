// The Python class Violation: an immutable view of one Violation record.
#pragma once

#include <vector>

#include "binding/error.h"
#include "violation.h"

namespace qv {

// The class object, created once per process on first use.
py::Result<py::Handle> violation_type();

// A new instance that takes over `record`.
py::Result<py::Object> new_violation(Violation&& record);

// A new list of new instances that take over the records, in order.
py::Result<py::Object> new_violation_list(std::vector<Violation>&& records);

// The five values of an instance of the class (or of a subtype) copied into
// a record; TypeError for any other object.
py::Result<Violation> violation_from_object(py::Handle object);

}  // namespace qv
