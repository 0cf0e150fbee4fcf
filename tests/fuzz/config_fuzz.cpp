// The configuration loader: the input is the whole pyproject.toml. The
// configuration it yields is then asked the questions the check run asks.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config.h"

namespace {

const std::filesystem::path& project_dir() {
  static const std::filesystem::path dir = [] {
    std::string name = (std::filesystem::temp_directory_path() / "qv-config-fuzz-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    return std::filesystem::path(name);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = project_dir() / "pyproject.toml";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const qv::Config by_dir = qv::load_config(project_dir().string());
  const qv::Config by_file = qv::load_config(file.string());
  if (by_dir.select != by_file.select || by_dir.ignore != by_file.ignore ||
      by_dir.exclude != by_file.exclude || by_dir.per_file_ignores != by_file.per_file_ignores)
    std::abort();

  for (const char* code : {"QV001", "QV002", "", "X*"}) {
    (void)by_dir.is_rule_selected(code);
    for (const char* path : {"", "src/a.py", "tests/test_a.py", ".venv/x.py"})
      (void)by_dir.is_rule_ignored(code, path);
  }
  if (by_dir.effective_exclude().empty()) std::abort();
  return 0;
}
