// The fast JSON check against the JSON library: the two agree on every UTF-8 text. Texts with a
// NUL byte are left out: the library reads one as the end of the text, the check (rightly) as a
// character that JSON does not allow there; so are texts that start with a byte-order mark, which
// the library skips and a line of a record file never has.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "util/json_syntax.h"
#include "util/text.h"

using namespace pelsor;

namespace {

// True when the library refuses the text only because a number does not fit a double.
bool refused_for_number_range(std::string_view text) {
  try {
    (void)nlohmann::json::parse(text);
  } catch (const nlohmann::json::out_of_range& e) {
    return e.id == 406;
  } catch (const nlohmann::json::exception&) {
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!is_valid_utf8(text) || text.find('\0') != std::string_view::npos || text.starts_with("\xEF\xBB\xBF")) return -1;
  const bool fast = is_json_text(text);
  const bool library = nlohmann::json::accept(text);
  if (library) fuzz::check(fast, "the fast check accepts every text the library accepts");
  if (fast && !library) fuzz::check(refused_for_number_range(text), "the fast check refuses what the library refuses");
  return 0;
}
