// Reading and writing the settings files and the records that must be UTF-8 text.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/data_lock.h"

namespace pelsor {

// The whole file when it is valid UTF-8. The error is the OS error text, or
// "stream did not contain valid UTF-8".
[[nodiscard]] std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path);

// Creates the file's folder and any missing ancestors. The error is "폴더 만들기 실패: " + OS text.
[[nodiscard]] std::expected<void, std::string> make_parent_folder(const std::filesystem::path& path);

// Replaces a settings file crash-safely, under the data folder's lock, through the one temporary
// name of the file. The error is "쓰기 실패: " + OS text.
[[nodiscard]] std::expected<void, std::string> replace_settings_file(const DataFolderLock& lock,
                                                                     const std::filesystem::path& path,
                                                                     std::string_view content);

}  // namespace pelsor
