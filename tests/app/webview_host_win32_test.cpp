// The WebView2 host against a stand-in runtime (webview_standin.h): what the host configures,
// how it serves the page, which navigations and windows it refuses, how page messages reach the
// bridge and replies come back as scripts, what a failed creation says, how failed processes and
// runtime updates are reported and a new page made, how the page rests while hidden, and that
// every reference and every callback object is given back at shutdown. The real runtime is not here (Wine has
// none): docs/windows-release-check.md lists what only a Windows machine can show.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "app/page_server.h"
#include "app/win32/webview2/host.h"
#include "command/envelope.h"
#include "platform/win32/win.h"
#include "support/app_fixture.h"
#include "win32/webview_standin.h"

namespace pelsor {
namespace {

using test::StandinResponse;
using wv2::HostOptions;
using wv2::WebViewHost;

constexpr const wchar_t* kPage = L"https://pelsor.localhost/index.html";

class WebViewHostTest : public test::AppFixture {
 protected:
  void SetUp() override {
    test::AppFixture::SetUp();
    window_ = CreateWindowExW(0, L"STATIC", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 500, 400, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    ShowWindow(window_, SW_SHOWNOACTIVATE);
  }
  void TearDown() override {
    host_.reset();
    DestroyWindow(window_);
  }

  std::filesystem::path profile() const { return home_.path() / "local" / "webview"; }

  std::expected<std::unique_ptr<WebViewHost>, std::string> create(bool dark = false) {
    HostOptions options;
    options.window = window_;
    options.profile_dir = profile();
    options.dark = dark;
    options.on_message = [this](const std::string& text) {
      messages_.push_back(text);
      if (on_message_) on_message_(text);
    };
    options.on_failure = [this](const std::string& text) { failures_.push_back(text); };
    options.on_process_failed = [this](const std::string& reason) { process_failures_.push_back(reason); };
    options.on_new_version = [this] { ++new_versions_; };
    return WebViewHost::create(
        [this](const std::wstring& folder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
          return runtime_.create_environment(folder, handler);
        },
        std::move(options));
  }

  void start(bool dark = false) {
    auto made = create(dark);
    ASSERT_TRUE(made) << made.error();
    host_ = std::move(*made);
  }

  // The host is gone and the stand-in's queued completions have run: nobody may hold anything.
  void expect_everything_released() {
    host_.reset();
    runtime_.later.drain();
    EXPECT_EQ(runtime_.view.subscribed(), 0);
    EXPECT_EQ(runtime_.references_held(), 0)
        << "view " << runtime_.view.refs() << ", controller " << runtime_.controller.refs() << ", environment "
        << runtime_.environment.refs() << ", settings " << runtime_.view.settings.refs();
    EXPECT_EQ(runtime_.witness.still_alive(), 0) << "callback objects still referenced";
  }

  RECT client() const {
    RECT rect{};
    GetClientRect(window_, &rect);
    return rect;
  }

  HWND window_ = nullptr;
  test::StandinRuntime runtime_;
  std::unique_ptr<WebViewHost> host_;
  std::vector<std::string> messages_;
  std::vector<std::string> failures_;
  std::vector<std::string> process_failures_;
  int new_versions_ = 0;
  std::function<void(const std::string&)> on_message_;
};

TEST_F(WebViewHostTest, CreatesTheWebViewInTheWindowAsConfigured) {
  start();
  EXPECT_EQ(runtime_.profile_folders, std::vector<std::wstring>{profile().wstring()});
  EXPECT_TRUE(std::filesystem::is_directory(profile()));
  EXPECT_EQ(runtime_.environment.parent, window_);

  // The page is a page, not a browser: no reload, print or find keys, no zoom, no context menu,
  // no autofill, nothing of ours in its scripts.
  const std::map<std::string, BOOL> settings{{"IsScriptEnabled", TRUE},
                                             {"IsWebMessageEnabled", TRUE},
                                             {"IsStatusBarEnabled", FALSE},
                                             {"AreDevToolsEnabled", FALSE},
                                             {"IsZoomControlEnabled", FALSE},
                                             {"AreDefaultContextMenusEnabled", FALSE},
                                             {"AreHostObjectsAllowed", FALSE},
                                             {"AreBrowserAcceleratorKeysEnabled", FALSE},
                                             {"IsPasswordAutosaveEnabled", FALSE},
                                             {"IsGeneralAutofillEnabled", FALSE},
                                             {"IsPinchZoomEnabled", FALSE}};
  EXPECT_EQ(runtime_.view.settings.values, settings);

  ASSERT_EQ(runtime_.view.filters.size(), 1u);
  EXPECT_EQ(runtime_.view.filters[0].uri, L"https://pelsor.localhost/*");
  EXPECT_EQ(runtime_.view.filters[0].context, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);

  EXPECT_EQ(runtime_.view.document_scripts,
            std::vector<std::wstring>{L"Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s "
                                      L"=> window.chrome.webview.postMessage(s) }) });"});
  // The page loads only once window.ipc is in effect.
  EXPECT_EQ(runtime_.view.navigated, std::vector<std::wstring>{kPage});
  EXPECT_TRUE(runtime_.view.navigated_after_script);

  ASSERT_TRUE(runtime_.controller.bounds);
  const RECT bounds = *runtime_.controller.bounds;
  const RECT expected = client();
  EXPECT_TRUE(EqualRect(&bounds, &expected));
  EXPECT_EQ(runtime_.controller.visible, std::optional<BOOL>(TRUE));
  EXPECT_EQ(runtime_.view.subscribed(), 5);         // navigation, new window, requests, messages, process failure
  EXPECT_EQ(runtime_.environment.subscribed(), 1);  // a newer runtime
}

TEST_F(WebViewHostTest, BackgroundFollowsTheTheme) {
  start(true);
  auto colour = [this] {
    const auto& value = *runtime_.controller.background;
    return std::vector<int>{value.A, value.R, value.G, value.B};
  };
  ASSERT_TRUE(runtime_.controller.background);
  EXPECT_EQ(colour(), (std::vector<int>{255, 28, 28, 30}));
  // Only through the controller: a colour put into the process environment would reach every
  // program the manager starts.
  EXPECT_EQ(GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", nullptr, 0), 0u);

  host_->set_background(false);
  EXPECT_EQ(colour(), (std::vector<int>{255, 242, 242, 247}));
}

TEST_F(WebViewHostTest, AnswersRequestsFromThePageTable) {
  start();
  const std::string page(serve_page("/").body);
  const std::string font(serve_page("/fonts/Pretendard-Regular.woff2").body);
  struct Case {
    const wchar_t* uri;
    int status;
    const wchar_t* headers;   // null: no headers at all
    const std::string* body;  // null: no body
  };
  const Case cases[] = {
      {kPage, 200, L"Content-Type: text/html; charset=utf-8\nCache-Control: no-store", &page},
      {L"https://pelsor.localhost/", 200, L"Content-Type: text/html; charset=utf-8\nCache-Control: no-store", &page},
      {L"https://pelsor.localhost/index.html?tab=hosts", 200,
       L"Content-Type: text/html; charset=utf-8\nCache-Control: no-store", &page},
      {L"https://pelsor.localhost/fonts/Pretendard-Regular.woff2", 200,
       L"Content-Type: font/woff2\nCache-Control: no-store", &font},
      {L"https://pelsor.localhost/INDEX.HTML", 404, nullptr, nullptr},
      {L"https://pelsor.localhost/index.htm", 404, nullptr, nullptr},
      {L"https://pelsor.localhost/fonts/", 404, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const std::string uri = platform::from_wide(c.uri);
    StandinResponse* response = runtime_.view.fire_request(c.uri);
    ASSERT_NE(response, nullptr) << uri << ": no response put";
    EXPECT_EQ(response->status, c.status) << uri;
    EXPECT_EQ(response->headers, c.headers ? std::optional<std::wstring>(c.headers) : std::nullopt) << uri;
    if (c.body) {
      ASSERT_TRUE(response->body) << uri;
      EXPECT_EQ(response->body->size(), c.body->size()) << uri;
      EXPECT_TRUE(*response->body == *c.body) << uri;
    } else {
      EXPECT_FALSE(response->body) << uri;
    }
  }
  EXPECT_GT(page.size(), 0u);
}

TEST_F(WebViewHostTest, CancelsNavigationsOutsideThePageAndRefusesNewWindows) {
  start();
  struct Case {
    const wchar_t* uri;
    bool cancelled;
  };
  const Case cases[] = {
      {kPage, false},
      {L"https://pelsor.localhost/index.html#hosts", false},
      {L"https://example.org/", true},
      {L"https://pelsor.localhost.example.org/index.html", true},
      {L"https://pelsor.localhost", true},
      {L"http://pelsor.localhost/index.html", true},
      {L"file:///C:/Windows/win.ini", true},
      {L"about:blank", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(runtime_.view.fire_navigation(c.uri), c.cancelled) << platform::from_wide(c.uri);
  EXPECT_TRUE(runtime_.view.fire_new_window());
}

TEST_F(WebViewHostTest, OnlyStringsFromThePageReachTheBridge) {
  start();
  runtime_.view.fire_message(kPage, L"{\"id\":1,\"cmd\":\"app.info\"}");
  runtime_.view.fire_message(kPage, std::nullopt);  // the page posted a number or an object
  runtime_.view.fire_message(L"https://example.org/", L"{\"id\":2,\"cmd\":\"app.info\"}");
  runtime_.view.fire_message(kPage, L"한글 {\"id\":3}");
  EXPECT_EQ(messages_, (std::vector<std::string>{"{\"id\":1,\"cmd\":\"app.info\"}", "한글 {\"id\":3}"}));
}

// The whole round trip on the window thread: the page's request through the real bridge and the
// program's state, the reply run in the page as the reply script.
TEST_F(WebViewHostTest, APageRequestIsAnsweredThroughExecuteScript) {
  start();
  auto shared_state = std::shared_ptr<AppState>(state_.get(), [](AppState*) {});
  RequestHooks hooks;
  hooks.reply = [this](std::uint64_t id, std::string reply) { host_->run_script(reply_script(id, reply)); };
  hooks.after_behavior_change = [] {};
  hooks.start_worker = [](std::function<void()> job) { job(); };
  hooks.pick = [](PickRequest, std::function<void(std::optional<std::string>)> done) { done(std::nullopt); };
  on_message_ = [&](const std::string& text) { handle_request(shared_state, text, hooks); };

  runtime_.view.fire_message(kPage, L"{\"id\":5,\"cmd\":\"app.info\"}");
  runtime_.view.fire_message(kPage, L"{\"id\":\"6\",\"cmd\":\"app.info\"}");  // unusable id: silence
  ASSERT_EQ(runtime_.view.executed.size(), 1u);
  const std::string script = platform::from_wide(runtime_.view.executed[0]);
  EXPECT_TRUE(script.starts_with("window.__pelsor_reply(5,{\"data\":{")) << script;
  EXPECT_TRUE(script.ends_with(",\"ok\":true})")) << script;
  EXPECT_EQ(script, reply_script(5, reply_text(dispatch_command(*state_, "app.info", nullptr))));
  expect_everything_released();
}

TEST_F(WebViewHostTest, ACreationFailureSaysWhichStepFailed) {
  struct Case {
    const char* name;
    test::Outcome outcome;
    HRESULT add_script;
    const char* description;
  };
  const Case cases[] = {
      {"the loader refuses at once",
       {.start = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
       S_OK,
       "런타임을 시작하지 못했습니다: "},
      {"the environment fails later", {.environment = E_ACCESSDENIED}, S_OK, "런타임을 시작하지 못했습니다: "},
      {"the controller is refused at once", {.create_controller = E_INVALIDARG}, S_OK, "웹 뷰를 만들지 못했습니다: "},
      {"the window went away", {.controller = E_ABORT}, S_OK, "웹 뷰를 만들지 못했습니다: "},
      {"the document script fails", {}, E_FAIL, "페이지 스크립트를 넣지 못했습니다: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime_.environment.outcome = c.outcome;
    runtime_.view.add_script_result = c.add_script;
    runtime_.view.navigated.clear();
    auto made = create();
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().starts_with(std::string("WebView2 를 시작하지 못했습니다.\n") + c.description))
        << made.error();
    EXPECT_GT(made.error().size(), std::strlen("WebView2 를 시작하지 못했습니다.\n") + std::strlen(c.description))
        << "the system's description is missing";
    EXPECT_TRUE(runtime_.view.navigated.empty());
    EXPECT_TRUE(failures_.empty()) << "a failed start is reported once, by create";
    expect_everything_released();
  }
}

TEST_F(WebViewHostTest, ShutdownReleasesEveryHandlerAndLateCallbacksTouchNothing) {
  start();
  runtime_.view.fire_request(kPage);
  runtime_.view.fire_navigation(L"https://example.org/");
  host_->run_script("1");  // its completion is still queued when the host goes

  // A runtime that called a handler after the host had gone must find nothing to do.
  ICoreWebView2WebMessageReceivedEventHandler* late = runtime_.view.message_handler();
  ASSERT_NE(late, nullptr);
  late->AddRef();
  host_.reset();
  EXPECT_TRUE(runtime_.controller.closed);
  test::MessageArgs args(kPage, L"{\"id\":9,\"cmd\":\"app.info\"}");
  EXPECT_EQ(late->Invoke(&runtime_.view, &args), S_OK);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(late->Release(), 1u);  // the witness's reference is the last one

  expect_everything_released();
}

// A failed or frozen process of the page is reported once, inside the runtime's handler, where the
// web view is left as it is; the owner's restart then makes a new page, whose failures are
// reported again. Processes the runtime restarts by itself are not reported.
TEST_F(WebViewHostTest, FailedProcessesAreReportedAndRestartMakesANewPage) {
  struct Case {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    const char* reason;  // null: not reported
  };
  const Case cases[] = {
      {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, "WebView2 의 브라우저 프로세스가 끝났습니다."},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, "설정 화면을 그리는 프로세스가 끝났습니다."},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, "설정 화면이 응답하지 않습니다."},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, nullptr},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED, nullptr},
  };
  start();
  std::size_t pages = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    process_failures_.clear();
    runtime_.view.fire_process_failed(c.kind);
    runtime_.view.fire_process_failed(c.kind);  // an unresponsive page is reported again and again
    if (!c.reason) {
      EXPECT_EQ(process_failures_, std::vector<std::string>{});
      continue;
    }
    EXPECT_EQ(process_failures_, std::vector<std::string>{c.reason});
    EXPECT_FALSE(runtime_.controller.closed) << "closed inside the runtime's handler";
    EXPECT_EQ(runtime_.view.reloads, 0);

    host_->restart(false);
    EXPECT_TRUE(runtime_.controller.closed);
    runtime_.controller.closed = false;
    runtime_.later.drain();  // the new environment, controller and script arrive
    ++pages;
    EXPECT_EQ(runtime_.profile_folders.size(), pages);
    EXPECT_EQ(runtime_.view.navigated.size(), pages);
    EXPECT_EQ(runtime_.view.subscribed(), 5);
    EXPECT_EQ(runtime_.environment.subscribed(), 1);
  }
  runtime_.view.fire_message(kPage, L"again");
  EXPECT_EQ(messages_, std::vector<std::string>{"again"});
  EXPECT_TRUE(failures_.empty());

  // A new page that cannot be made is reported once, with the step that failed.
  runtime_.environment.outcome.environment = E_FAIL;
  host_->restart(false);
  runtime_.later.drain();
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_TRUE(failures_[0].starts_with("WebView2 를 시작하지 못했습니다.\n런타임을 시작하지 못했습니다: "))
      << failures_[0];
  expect_everything_released();
}

// A newer runtime is only used by a browser process started after the old one ended: the page is
// closed, and the new environment is made once the old browser process has exited, or at once
// when the window is shown before that.
TEST_F(WebViewHostTest, ARuntimeUpdateMakesANewEnvironmentOnceTheOldBrowserHasEnded) {
  start();
  runtime_.environment.fire_new_version();
  EXPECT_EQ(new_versions_, 1);
  EXPECT_FALSE(runtime_.controller.closed);

  ShowWindow(window_, SW_HIDE);
  host_->restart(true);
  EXPECT_TRUE(runtime_.controller.closed);
  runtime_.later.drain();
  EXPECT_EQ(runtime_.profile_folders.size(), 1u) << "a new environment before the old browser ended";
  EXPECT_EQ(runtime_.environment.subscribed(), 1);  // the wait for its end

  runtime_.environment.fire_browser_exited();
  runtime_.later.drain();
  EXPECT_EQ(runtime_.profile_folders.size(), 2u);
  EXPECT_EQ(runtime_.view.navigated.size(), 2u);
  EXPECT_EQ(runtime_.environment.subscribed(), 1);  // the new version's handler only
  EXPECT_EQ(runtime_.controller.visible, std::optional<BOOL>(FALSE)) << "made visible in a hidden window";

  // The window is shown while the old browser still runs: the page cannot wait.
  host_->restart(true);
  runtime_.later.drain();
  EXPECT_EQ(runtime_.profile_folders.size(), 2u);
  ShowWindow(window_, SW_SHOWNOACTIVATE);
  host_->fit_to_window(false);
  runtime_.later.drain();
  EXPECT_EQ(runtime_.profile_folders.size(), 3u);
  EXPECT_EQ(runtime_.view.navigated.size(), 3u);
  EXPECT_EQ(runtime_.controller.visible, std::optional<BOOL>(TRUE));
  runtime_.environment.fire_browser_exited();  // late: nothing waits for it any more
  runtime_.later.drain();
  EXPECT_EQ(runtime_.profile_folders.size(), 3u);
  expect_everything_released();
}

// A hidden window's page stops drawing and is suspended; shown again it is visible (the runtime
// resumes a suspended page that becomes visible).
TEST_F(WebViewHostTest, AHiddenWindowsPageRests) {
  start();
  EXPECT_EQ(runtime_.controller.visible, std::optional<BOOL>(TRUE));
  ShowWindow(window_, SW_HIDE);
  host_->rest();
  EXPECT_EQ(runtime_.controller.visible, std::optional<BOOL>(FALSE));
  EXPECT_EQ(runtime_.view.suspends, 1);
  host_->fit_to_window(false);  // a size change of the hidden window keeps it resting
  EXPECT_EQ(runtime_.controller.visible, std::optional<BOOL>(FALSE));

  ShowWindow(window_, SW_SHOWNOACTIVATE);
  host_->fit_to_window(false);
  EXPECT_EQ(runtime_.controller.visible, std::optional<BOOL>(TRUE));
  EXPECT_EQ(runtime_.view.suspends, 1);
  expect_everything_released();
}

TEST_F(WebViewHostTest, FollowsTheWindow) {
  start();
  host_->fit_to_window(true);
  EXPECT_EQ(runtime_.controller.visible, std::optional<BOOL>(FALSE));

  SetWindowPos(window_, nullptr, 0, 0, 640, 480, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  host_->fit_to_window(false);
  EXPECT_EQ(runtime_.controller.visible, std::optional<BOOL>(TRUE));
  const RECT bounds = *runtime_.controller.bounds;
  const RECT expected = client();
  EXPECT_TRUE(EqualRect(&bounds, &expected));
  EXPECT_GT(expected.right, 0);

  host_->window_moved();
  host_->take_focus();
  EXPECT_EQ(runtime_.controller.position_notes, 1);
  EXPECT_EQ(runtime_.controller.focus_moves, 1);
}

}  // namespace
}  // namespace pelsor
