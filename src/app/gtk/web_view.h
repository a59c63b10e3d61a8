// The web view that fills the settings window: its own profile folder, the pelsor scheme serving
// the embedded page, the navigation rule and the page's message channel.
// Needs: libwebkit2gtk-4.1-dev (WebKitGTK with libsoup 3).
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>

namespace pelsor {

// Creates the web view inside the window and starts loading the page; its stored data lives in
// profile_dir and its cache in cache_dir. Every string the page posts through
// window.ipc.postMessage reaches on_message on the main thread; other values never do.
WebKitWebView* build_web_view(GtkWindow* window, const std::filesystem::path& profile_dir,
                              const std::filesystem::path& cache_dir,
                              std::function<void(const std::string&)> on_message);

// Runs a script in the page; its result and any error are ignored.
void run_page_script(WebKitWebView* view, const std::string& script);

void set_page_background(WebKitWebView* view, bool dark);

}  // namespace pelsor
