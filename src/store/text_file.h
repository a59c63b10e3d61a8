// Reading a settings or record file that must be UTF-8 text.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace pelsor {

// The whole file when it is valid UTF-8. The error is the OS error text, or
// "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace pelsor
