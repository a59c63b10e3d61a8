#include "store/toml_text.h"

#include <sstream>

namespace pelsor {

namespace {

// True when a key or a string anywhere in the node holds a line break.
bool has_line_break(const toml::node& node) {
  if (const toml::table* table = node.as_table()) {
    for (const auto& [key, value] : *table)
      if (key.str().find('\n') != std::string_view::npos || has_line_break(value)) return true;
    return false;
  }
  if (const toml::array* array = node.as_array()) {
    for (const toml::node& element : *array)
      if (has_line_break(element)) return true;
    return false;
  }
  const auto* text = node.as_string();
  return text && text->get().find('\n') != std::string::npos;
}

}  // namespace

std::expected<toml::table, std::string> parse_toml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return std::unexpected(std::string(e.description()) + " (line " + std::to_string(at.line) + ", column " +
                           std::to_string(at.column) + ")");
  }
}

std::expected<std::string, std::string> format_toml(const toml::table& table) {
  try {
    // The formatter puts a text with a line break between single quotes where it can, and gets
    // that wrong: a raw line break inside '...', three quotes inside a '''...''' that end it
    // early, a first line break that reading drops. Such a table is written with escaped "..."
    // strings only.
    auto flags = toml::toml_formatter::default_flags & ~toml::format_flags::indentation;
    if (has_line_break(table))
      flags = flags & ~toml::format_flags::allow_literal_strings & ~toml::format_flags::allow_multi_line_strings;
    std::ostringstream out;
    out << toml::toml_formatter{table, flags};
    std::string text = out.str();
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    // It also writes a key holding a quote, tab or line break bare: `'a'` comes back as `a`, and
    // `it's` does not read at all. What does not read back as the same table is never written.
    auto back = parse_toml(text);
    if (!back) return std::unexpected("the written text does not read back: " + back.error());
    if (*back != table) return std::unexpected("the written text reads back as other keys or values");
    return text;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace pelsor
