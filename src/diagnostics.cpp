#include "diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace qv {

void write_warning(std::string_view line) noexcept {
  std::string buffer;
  try {
    buffer.reserve(line.size() + 1);
    buffer.append(line);
    buffer.push_back('\n');
  } catch (...) {
    return;  // out of memory: a lost warning is better than a lost process
  }
  const char* data = buffer.data();
  std::size_t left = buffer.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // standard error is closed or broken; nothing else to tell
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace qv
