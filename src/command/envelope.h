// The request and reply envelope of the command service, shared by the page bridge and pelsor-cmd.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelsor {

using json = nlohmann::json;

struct CommandRequest {
  std::uint64_t id = 0;
  std::string cmd;
  json args;
};

// A handler's outcome: a result value, or the user's message.
using CommandResult = std::expected<json, std::string>;

// Parses a request text. Nothing when the request must be dropped without a reply: not JSON,
// not an object, or an id that is not a plain non-negative integer.
std::optional<CommandRequest> parse_request(std::string_view text);

// The reply as compact JSON: {"data":...,"ok":true} or {"error":"...","ok":false}.
std::string reply_text(const CommandResult& result);

// The script that hands a reply to the page.
std::string reply_script(std::uint64_t id, std::string_view reply);

// Compact JSON text, non-ASCII written as UTF-8; invalid UTF-8 is replaced, never thrown over.
std::string compact_json(const json& value);

}  // namespace pelsor
