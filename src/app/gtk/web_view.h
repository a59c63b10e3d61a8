// The web view that fills the settings window: its own profile folder, the pelsor scheme serving
// the embedded page, the navigation rule and the page's message channel.
// Needs: libwebkit2gtk-4.1-dev (WebKitGTK with libsoup 3).
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>

namespace pelsor {

struct PageHandlers {
  // Every string the page posts through window.ipc.postMessage; other values never arrive.
  std::function<void(const std::string& text)> on_message;
  // The web process ended (it crashed, or went over its memory limit), why: the page stays blank
  // until load_page.
  std::function<void(const std::string& reason)> on_process_failed;
};

// Creates the web view inside `parent` and starts loading the page; its stored data lives in
// profile_dir and its cache in cache_dir. The handlers run on the main thread. The page is a page,
// not a browser: no context menu, and no reload or zoom by key or wheel.
WebKitWebView* build_web_view(GtkContainer* parent, const std::filesystem::path& profile_dir,
                              const std::filesystem::path& cache_dir, PageHandlers handlers);

// Loads the page from its start address, in a new web process when the last one ended.
void load_page(WebKitWebView* view);

// Runs a script in the page; its result and any error are ignored.
void run_page_script(WebKitWebView* view, const std::string& script);

void set_page_background(WebKitWebView* view, bool dark);

}  // namespace pelsor
