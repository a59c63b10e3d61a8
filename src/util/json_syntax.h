// A fast check that text is one JSON value (RFC 8259), for reading large record files where
// most records are only counted, never used.
#pragma once

#include <string_view>

namespace pelsor {

// True when the text is exactly one JSON value with optional white space around it. Strings must
// hold no control characters and no lone surrogate escapes, as the JSON library requires. The
// text must already be valid UTF-8.
bool is_json_text(std::string_view text);

}  // namespace pelsor
