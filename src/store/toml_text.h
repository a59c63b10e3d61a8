// Shared TOML reading and writing for the settings files.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace pelsor {

// Parses TOML text; the error is the parser's message with its position.
[[nodiscard]] std::expected<toml::table, std::string> parse_toml(std::string_view text);

// Serialises a table: keys in ascending order, simple values before sub-tables.
[[nodiscard]] std::expected<std::string, std::string> format_toml(const toml::table& table);

}  // namespace pelsor
