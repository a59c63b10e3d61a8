#include "app/gtk/web_view.h"

#include <string_view>

#include "app/page_server.h"
#include "app/window_layout.h"

namespace pelsor {

namespace {

using MessageHandler = std::function<void(const std::string&)>;
using FailureHandler = std::function<void(const std::string&)>;

void serve_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  PageResponse page = serve_page(path ? std::string_view(path) : std::string_view());
  // The bodies live in the program's read-only data for the whole run: nothing to free.
  g_autoptr(GInputStream) stream =
      g_memory_input_stream_new_from_data(page.body.data(), static_cast<gssize>(page.body.size()), nullptr);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
  if (page.status == 200) {
    const std::string content_type(page.content_type);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;  // responses: the default handling
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A new window is never opened: the page has one window, and outside pages are refused anyway.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && navigation_allowed(kWebKitPage, uri))
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

void receive_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  g_autofree gchar* text = jsc_value_to_string(value);
  const std::string message(text ? text : "");
  (*static_cast<MessageHandler*>(data))(message);
}

void release_handler(gpointer data, GClosure*) { delete static_cast<MessageHandler*>(data); }
void release_failure_handler(gpointer data, GClosure*) { delete static_cast<FailureHandler*>(data); }

void web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  const char* text = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                         ? "설정 화면을 그리는 프로세스가 메모리 한도를 넘어 끝났습니다."
                         : "설정 화면을 그리는 프로세스가 끝났습니다.";
  (*static_cast<FailureHandler*>(data))(text);
}

// The keys with which a browser reloads (a half-filled form would be lost) or zooms the page.
bool is_browser_key(const GdkEventKey* key) {
  const bool control = (key->state & gtk_accelerator_get_default_mod_mask() & GDK_CONTROL_MASK) != 0;
  switch (gdk_keyval_to_lower(key->keyval)) {
    case GDK_KEY_F5: return true;
    case GDK_KEY_r:
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0: return control;
    default: return false;
  }
}

// Connected before the web view's own handlers: TRUE keeps the event from the view.
gboolean swallow_browser_key(GtkWidget*, GdkEventKey* key, gpointer) { return is_browser_key(key) ? TRUE : FALSE; }

gboolean swallow_zoom_scroll(GtkWidget*, GdkEventScroll* scroll, gpointer) {
  return (scroll->state & GDK_CONTROL_MASK) != 0 ? TRUE : FALSE;
}

gboolean no_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

WebKitWebContext* build_context(const std::filesystem::path& profile_dir, const std::filesystem::path& cache) {
  // A failure to create the folder shows up as the web view's own error, if it matters at all.
  std::error_code ec;
  std::filesystem::create_directories(profile_dir, ec);
  const std::string data_dir = profile_dir.string();
  const std::string cache_dir = cache.string();
  g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);

  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The page loads its fonts from its own scheme; both count as one secure origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return context;
}

}  // namespace

WebKitWebView* build_web_view(GtkContainer* parent, const std::filesystem::path& profile_dir,
                              const std::filesystem::path& cache_dir, PageHandlers handlers) {
  g_autoptr(WebKitWebContext) context = build_context(profile_dir, cache_dir);

  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  const std::string script = ipc_script(kWebKitPage);
  g_autoptr(WebKitUserScript) ipc =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, ipc);
  const std::string signal = "script-message-received::" + std::string(kPageMessageHandler);
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(receive_message),
                        new MessageHandler(std::move(handlers.on_message)), release_handler, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler(content, std::string(kPageMessageHandler).c_str());

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(web_process_terminated),
                        new FailureHandler(std::move(handlers.on_process_failed)), release_failure_handler,
                        GConnectFlags(0));
  g_signal_connect(view, "key-press-event", G_CALLBACK(swallow_browser_key), nullptr);
  g_signal_connect(view, "scroll-event", G_CALLBACK(swallow_zoom_scroll), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(no_context_menu), nullptr);

  gtk_container_add(parent, GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  load_page(view);
  return view;
}

void load_page(WebKitWebView* view) { webkit_web_view_load_uri(view, start_address(kWebKitPage).c_str()); }

void run_page_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void set_page_background(WebKitWebView* view, bool dark) {
  auto [red, green, blue] = page_background(dark);
  GdkRGBA colour{red / 255.0, green / 255.0, blue / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &colour);
}

}  // namespace pelsor
