#include "walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "text.h"

namespace qv {
namespace {

struct DirectoryId {
  dev_t device;
  ino_t inode;
  bool operator==(const DirectoryId&) const = default;
};

struct DirectoryEntry {
  std::string name;
  // False when the listing already tells that the entry is neither a
  // directory nor a link, which spares a stat call for most files.
  bool may_be_directory;
  bool operator<(const DirectoryEntry& other) const { return name < other.name; }
};

// A directory's entries ("." and ".." left out), sorted bytewise by name;
// nothing when the directory cannot be listed (errno then tells why).
std::optional<std::vector<DirectoryEntry>> list_directory(const std::string& path) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
  if (!dir) return std::nullopt;
  std::vector<DirectoryEntry> entries;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const unsigned char type = entry->d_type;
    entries.push_back({std::string(name), type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN});
  }
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values: the byte order that the walk promises.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The identity of the directory that `path` leads to, symbolic links
// followed; nothing when it is no directory (errno then tells why, or is 0).
std::optional<DirectoryId> directory_id(const std::string& path) {
  struct stat info {};
  errno = 0;
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return DirectoryId{info.st_dev, info.st_ino};
}

std::string join(std::string_view head, std::string_view tail) {
  if (head.empty()) return std::string(tail);
  std::string joined(head);
  if (!joined.ends_with('/')) joined.push_back('/');
  joined.append(tail);
  return joined;
}

class Walker {
 public:
  Walker(std::string disk_root, std::string prefix, const PrunePredicate& prune)
      : disk_root_(std::move(disk_root)), prefix_(std::move(prefix)), prune_(prune) {}

  WalkResult run() && {
    if (const std::optional<DirectoryId> root = directory_id(disk_root_)) walk("", *root);
    else if (errno == ENAMETOOLONG) skip("", SkipReason::PathTooLong);
    return std::move(result_);
  }

 private:
  // Walks the directory at `relative` below the root, whose identity is `id`.
  void walk(const std::string& relative, DirectoryId id) {
    const std::optional<std::vector<DirectoryEntry>> entries =
        list_directory(join(disk_root_, relative));
    if (!entries) {
      skip(relative, errno == ENAMETOOLONG ? SkipReason::PathTooLong
                                           : SkipReason::UnreadableDirectory);
      return;
    }
    open_directories_.push_back(id);
    for (const DirectoryEntry& entry : *entries) {
      const std::string path = join(relative, entry.name);
      if (entry.name.ends_with(".py")) {
        if (is_valid_utf8(entry.name)) result_.found.push_back({join(prefix_, path), path});
        else skip(path, SkipReason::NameNotUtf8);
      }
      if (!entry.may_be_directory) continue;
      const std::optional<DirectoryId> child = directory_id(join(disk_root_, path));
      if (!child && errno == ENAMETOOLONG) skip(path, SkipReason::PathTooLong);
      if (child && !is_open(*child) && !(prune_ && prune_(path))) walk(path, *child);
    }
    open_directories_.pop_back();
  }

  void skip(const std::string& relative, SkipReason reason) {
    std::string path = relative.empty() ? prefix_ : join(prefix_, relative);
    result_.skipped.push_back({path.empty() ? "." : std::move(path), reason});
  }

  // Whether the directory is one of those being walked: entering it again
  // would go round a cycle of links.
  bool is_open(DirectoryId id) const {
    return std::find(open_directories_.begin(), open_directories_.end(), id) !=
           open_directories_.end();
  }

  const std::string disk_root_;
  const std::string prefix_;
  const PrunePredicate& prune_;
  std::vector<DirectoryId> open_directories_;
  WalkResult result_;
};

}  // namespace

std::string walk_prefix(const std::filesystem::path& dir) {
  const std::string_view text = dir.native();
  std::string prefix = text.starts_with('/') ? "/" : "";
  bool named_segment_seen = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string_view segment = text.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || (segment == "." && !named_segment_seen)) continue;
    named_segment_seen = true;
    if (!prefix.empty() && !prefix.ends_with('/')) prefix.push_back('/');
    prefix.append(segment);
  }
  return prefix;
}

std::vector<FoundEntry> walk_python_entries(const std::filesystem::path& dir) {
  return walk_python_tree(dir).found;
}

WalkResult walk_python_tree(const std::filesystem::path& dir, const PrunePredicate& prune) {
  return Walker(dir.native(), walk_prefix(dir), prune).run();
}

std::string_view skip_reason_text(SkipReason reason) {
  switch (reason) {
    case SkipReason::UnreadableDirectory: return "directory cannot be read";
    case SkipReason::NameNotUtf8: return "name is not UTF-8";
    case SkipReason::PathTooLong: return "path is too long";
  }
  return "";
}

}  // namespace qv
