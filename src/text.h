// UTF-8 helpers shared by the file reader, the rules and discovery.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

bool is_valid_utf8(std::string_view bytes);

// The length (1 to 4) of the well-formed UTF-8 sequence that `bytes` starts
// with, or 0 when it starts with none (or is empty).
std::size_t utf8_sequence_length(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing every maximal invalid subsequence with
// U+FFFD; valid input comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// The text of a path as findings and warnings show it.
inline std::string path_text(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

}  // namespace qv
