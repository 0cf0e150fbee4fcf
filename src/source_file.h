// Reading a source file as UTF-8 text.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace qv {

// The whole file, or the text that explains why it could not be read:
// "<system description> (os error N)" for an operating-system error, or
// "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_source_file(const std::filesystem::path& path);

}  // namespace qv
