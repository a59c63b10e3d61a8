#include "command/args.h"

#include <limits>

namespace pelsor {

const json* arg_member(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::string arg_string(const json& args, std::string_view key) {
  const json* member = arg_member(args, key);
  return member && member->is_string() ? member->get<std::string>() : std::string();
}

std::optional<bool> arg_bool(const json& args, std::string_view key) {
  const json* member = arg_member(args, key);
  if (member && member->is_boolean()) return member->get<bool>();
  return std::nullopt;
}

std::optional<std::int64_t> arg_int64(const json& args, std::string_view key) {
  const json* member = arg_member(args, key);
  if (!member) return std::nullopt;
  if (member->is_number_unsigned()) {
    // Non-negative numbers are read as unsigned; those past the signed range do not count.
    const auto value = member->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (member->is_number_integer()) return member->get<std::int64_t>();
  return std::nullopt;
}

const json* arg_object(const json& args, std::string_view key) {
  const json* member = arg_member(args, key);
  return member && member->is_object() ? member : nullptr;
}

}  // namespace pelsor
