// What the web view's own URL scheme serves: the embedded settings page and its two fonts, and
// which addresses the web view may navigate to.
#pragma once

#include <string_view>

namespace pelsor {

// The scheme's root; the page and its fonts are addressed relative to it, so they share one origin.
inline constexpr std::string_view kPageScheme = "pelsor";
inline constexpr std::string_view kPageRoot = "pelsor://app";
inline constexpr std::string_view kPageStartAddress = "pelsor://app/index.html";

struct PageResponse {
  int status = 404;
  // Empty for a 404, which carries no headers and no body.
  std::string_view content_type;
  std::string_view body;
};

// The response for a request path (query already removed); an empty path counts as "/".
// Paths are compared byte for byte.
PageResponse serve_page(std::string_view path);

// Only addresses under the scheme's root followed by "/" may be shown; links to other sites,
// other schemes or the bare root are refused.
bool navigation_allowed(std::string_view url);

// Run at the creation of every document: gives the page a read-only window.ipc.postMessage(text)
// that hands the text to the message handler named kPageMessageHandler.
inline constexpr std::string_view kPageMessageHandler = "pelsor";
std::string_view ipc_script();

}  // namespace pelsor
