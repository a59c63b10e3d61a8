// What the web view's own URL scheme serves: the embedded settings page and its two fonts, and
// which addresses the web view may navigate to.
#pragma once

#include <string>
#include <string_view>

namespace pelsor {

// The scheme WebKitGTK serves itself, and the name of its script message handler.
inline constexpr std::string_view kPageScheme = "pelsor";
inline constexpr std::string_view kPageMessageHandler = "pelsor";

// How a web view engine reaches the page: the root the page and its fonts are served under (one
// origin, addressed relative to it) and the engine's function that takes the page's messages.
struct PageEngine {
  std::string_view root;  // without the final "/"
  std::string_view post_message;
};

inline constexpr PageEngine kWebKitPage{"pelsor://app", "window.webkit.messageHandlers.pelsor.postMessage"};
// WebView2 answers requests for a plain web address whose host name is formed from the scheme's;
// nothing goes to the network, the requests are answered from memory.
inline constexpr PageEngine kWebView2Page{"https://pelsor.localhost", "window.chrome.webview.postMessage"};

// The root followed by "/index.html".
std::string start_address(const PageEngine& engine);

struct PageResponse {
  int status = 404;
  // Empty for a 404, which carries no headers and no body.
  std::string_view content_type;
  std::string_view body;
};

// The response for a request path (query already removed); an empty path counts as "/".
// Paths are compared byte for byte.
PageResponse serve_page(std::string_view path);

// The response for a whole address under the engine's root: only the path counts (query and
// fragment are ignored); an address outside the root gets the empty 404.
PageResponse serve_address(const PageEngine& engine, std::string_view url);

// Only addresses under the scheme's root followed by "/" may be shown; links to other sites,
// other schemes or the bare root are refused.
bool navigation_allowed(const PageEngine& engine, std::string_view url);

// Run at the creation of every document: gives the page a read-only window.ipc.postMessage(text)
// that hands the text to the engine's message channel.
std::string ipc_script(const PageEngine& engine);

}  // namespace pelsor
