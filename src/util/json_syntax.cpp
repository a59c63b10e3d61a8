#include "util/json_syntax.h"

#include <simdjson.h>
#include <nlohmann/json.hpp>

namespace pelsor {

static_assert(kJsonCheckPadding == simdjson::SIMDJSON_PADDING);

JsonTextCheck::JsonTextCheck() : parser_(std::make_unique<simdjson::dom::parser>()) {}
JsonTextCheck::~JsonTextCheck() = default;

bool JsonTextCheck::operator()(std::string_view text, std::size_t readable_after) {
  const bool copy = readable_after < kJsonCheckPadding;
  switch (parser_->parse(text.data(), text.size(), copy).error()) {
    case simdjson::SUCCESS: return true;
    // simdjson refuses integers beyond 64 bits, which the JSON library reads as doubles, with
    // the same error as a number too large for a double, which the library refuses; and it stops
    // at a depth the library does not know. The library decides those texts, and any simdjson
    // had no memory for.
    case simdjson::NUMBER_ERROR:
    case simdjson::DEPTH_ERROR:
    case simdjson::CAPACITY:
    case simdjson::MEMALLOC: return !text.starts_with("\xEF\xBB\xBF") && nlohmann::json::accept(text);
    default: return false;
  }
}

bool is_json_text(std::string_view text) { return JsonTextCheck()(text); }

}  // namespace pelsor
