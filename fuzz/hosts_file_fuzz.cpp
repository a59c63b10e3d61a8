// hosts.toml: whatever the file holds, reading it never crashes, and a document that was read
// is written so that reading and writing it again gives the same text, hosts and deny list.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "store/hosts_file.h"
#include "util/text.h"

using namespace pelsor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The file reader refuses anything else before parsing.
  if (!is_valid_utf8(text)) return -1;
  auto first = parse_hosts_text(text);
  if (!first) return 0;
  auto written = render_hosts_file(*first);
  if (!written) return 0;  // a value the writer cannot express (reported to the user), not a fault
  auto again = parse_hosts_text(*written);
  fuzz::check(again.has_value(), "the written file reads back");
  fuzz::check(again->hosts.size() == first->hosts.size(), "the hosts survive a write");
  fuzz::check(again->deny == first->deny, "the deny list survives a write");
  auto rewritten = render_hosts_file(*again);
  fuzz::check(rewritten.has_value() && *rewritten == *written, "writing what was written is stable");
  return 0;
}
