// Paths made from UTF-8 text, and the UTF-8 text of a path, the same on every system. (Given a
// plain std::string, std::filesystem::path on Windows reads it in the ANSI code page, so a
// Korean folder name would turn into other characters.)
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pelsor {

std::filesystem::path path_from_utf8(std::string_view text);

std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace pelsor
