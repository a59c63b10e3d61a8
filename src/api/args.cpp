#include "api/args.h"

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

const json* arg_object(const json& args, std::string_view key) {
  const json* member = arg_member(args, key);
  return member && member->is_object() ? member : nullptr;
}

}  // namespace pelsor
