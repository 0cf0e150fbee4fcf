// Warnings for the user, written straight to file descriptor 2.
#pragma once

#include <string_view>

namespace qv {

// Writes `line` and a newline to the process's standard error, bypassing any
// buffering, in as few writes as the system allows.
void write_warning(std::string_view line) noexcept;

}  // namespace qv
