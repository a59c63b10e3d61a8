#include "store/toml_text.h"

#include <sstream>

namespace pelsor {

std::expected<toml::table, std::string> parse_toml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return std::unexpected(std::string(e.description()) + " (line " + std::to_string(at.line) +
                           ", column " + std::to_string(at.column) + ")");
  }
}

std::expected<std::string, std::string> format_toml(const toml::table& table) {
  try {
    std::ostringstream out;
    out << toml::toml_formatter{table, toml::toml_formatter::default_flags & ~toml::format_flags::indentation};
    std::string text = out.str();
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    return text;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace pelsor
