// Lenient reading of command arguments: a missing or wrongly typed member reads as empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "command/envelope.h"

namespace pelsor {

// The member when it is a JSON string, else the empty string.
std::string arg_string(const json& args, std::string_view key);

// The member when it is a JSON boolean, else nothing.
std::optional<bool> arg_bool(const json& args, std::string_view key);

// The member when it is a whole number that fits a signed 64-bit integer, else nothing.
std::optional<std::int64_t> arg_int64(const json& args, std::string_view key);

// The member when it is a JSON object, else nullptr.
const json* arg_object(const json& args, std::string_view key);

// The member, whatever its type; nullptr when args is no object or lacks it.
const json* arg_member(const json& args, std::string_view key);

}  // namespace pelsor
