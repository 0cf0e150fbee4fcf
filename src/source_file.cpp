#include "source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "concat.h"
#include "text.h"

namespace qv {
namespace {

std::string os_error_text(int error) {
  return concat(std::strerror(error), " (os error ", error, ")");
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::expected<std::string, std::string> read_source_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return std::unexpected(os_error_text(errno));

  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  // A directory fails below with the system's own text for reading one; any
  // other kind of non-regular file (a pipe, a device) could block or never
  // end, so it is refused without reading.
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
    return std::unexpected(std::string("not a regular file"));

  std::string text;
  if (info.st_size > 0) text.resize(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  for (;;) {
    if (filled == text.size()) text.resize(text.size() < 4096 ? 4096 : text.size() * 2);
    const ssize_t got = ::read(file.get(), text.data() + filled, text.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);

  if (!is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace qv
