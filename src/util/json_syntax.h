// A fast check that text is one JSON value (RFC 8259), for reading large record files where
// most records are only counted, never used.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace simdjson::dom {
class parser;
}

namespace pelsor {

// How many bytes past the end of a text JsonTextCheck may read without copying the text first.
inline constexpr std::size_t kJsonCheckPadding = 64;

// Checks texts one after another, reusing its buffers. A text passes when it is exactly one JSON
// value with optional white space around it, as the JSON library (nlohmann) accepts it: strings
// without control characters or lone surrogate escapes, numbers that fit a double, any depth. A
// leading byte-order mark is refused (the library would skip it). The text must be valid UTF-8.
class JsonTextCheck {
 public:
  JsonTextCheck();
  ~JsonTextCheck();
  JsonTextCheck(const JsonTextCheck&) = delete;
  JsonTextCheck& operator=(const JsonTextCheck&) = delete;

  // `readable_after`: how many bytes after the text belong to the same buffer; with at least
  // kJsonCheckPadding of them the text is checked where it is.
  bool operator()(std::string_view text, std::size_t readable_after = 0);

 private:
  std::unique_ptr<simdjson::dom::parser> parser_;
};

// One text checked on its own.
bool is_json_text(std::string_view text);

}  // namespace pelsor
