#include "command/envelope.h"

namespace pelsor {

std::optional<CommandRequest> parse_request(std::string_view text) {
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto id = parsed.find("id");
  // A fraction, an exponent or a minus sign makes the number a float or a signed integer.
  if (id == parsed.end() || !id->is_number_unsigned()) return std::nullopt;
  CommandRequest request;
  request.id = id->get<std::uint64_t>();
  if (auto cmd = parsed.find("cmd"); cmd != parsed.end() && cmd->is_string()) request.cmd = cmd->get<std::string>();
  if (auto args = parsed.find("args"); args != parsed.end()) request.args = std::move(*args);
  return request;
}

std::string compact_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string reply_text(const CommandResult& result) {
  json reply = json::object();
  if (result) {
    reply["ok"] = true;
    reply["data"] = *result;
  } else {
    reply["ok"] = false;
    reply["error"] = result.error();
  }
  return compact_json(reply);
}

std::string reply_script(std::uint64_t id, std::string_view reply) {
  std::string script = "window.__pelsor_reply(";
  script += std::to_string(id);
  script += ',';
  script += reply;
  script += ')';
  return script;
}

}  // namespace pelsor
