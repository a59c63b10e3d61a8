#include "app/page_server.h"

#include <array>

// Defined by the assembled page_assets.S.
extern "C" const char pelsor_page_html_begin[], pelsor_page_html_end[];
extern "C" const char pelsor_font_regular_begin[], pelsor_font_regular_end[];
extern "C" const char pelsor_font_semibold_begin[], pelsor_font_semibold_end[];

namespace pelsor {

namespace {

std::string_view span(const char* begin, const char* end) { return {begin, static_cast<std::size_t>(end - begin)}; }

struct Served {
  std::string_view path;
  std::string_view content_type;
  std::string_view body;
};

const std::array<Served, 4>& served_paths() {
  static const std::array<Served, 4> table{{
      {"/", "text/html; charset=utf-8", span(pelsor_page_html_begin, pelsor_page_html_end)},
      {"/index.html", "text/html; charset=utf-8", span(pelsor_page_html_begin, pelsor_page_html_end)},
      {"/fonts/Pretendard-Regular.woff2", "font/woff2", span(pelsor_font_regular_begin, pelsor_font_regular_end)},
      {"/fonts/Pretendard-SemiBold.woff2", "font/woff2", span(pelsor_font_semibold_begin, pelsor_font_semibold_end)},
  }};
  return table;
}

}  // namespace

PageResponse serve_page(std::string_view path) {
  if (path.empty()) path = "/";
  for (const Served& entry : served_paths())
    if (entry.path == path) return {200, entry.content_type, entry.body};
  return {};
}

std::string start_address(const PageEngine& engine) { return std::string(engine.root) + "/index.html"; }

bool navigation_allowed(const PageEngine& engine, std::string_view url) {
  return url.size() > engine.root.size() && url.starts_with(engine.root) && url[engine.root.size()] == '/';
}

PageResponse serve_address(const PageEngine& engine, std::string_view url) {
  if (!navigation_allowed(engine, url)) return {};
  std::string_view path = url.substr(engine.root.size());
  return serve_page(path.substr(0, path.find_first_of("?#")));
}

std::string ipc_script(const PageEngine& engine) {
  return "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s => " +
         std::string(engine.post_message) + "(s) }) });";
}

}  // namespace pelsor
