// What the pelsor scheme serves, and where the web view may go.
#include "app/page_server.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/build_paths.h"
#include "support/temp_home.h"

namespace pelsor {
namespace {

TEST(PageServer, ServesTheEmbeddedPageAndFontsByteForByte) {
  const std::string page = test::read_text(test::page_file());
  const std::string regular = test::read_text(test::source_dir() / "ui" / "fonts" / "Pretendard-Regular.woff2");
  const std::string semibold = test::read_text(test::source_dir() / "ui" / "fonts" / "Pretendard-SemiBold.woff2");
  struct Case {
    const char* path;
    const char* type;
    const std::string& body;
  };
  const Case cases[] = {
      {"/", "text/html; charset=utf-8", page},
      {"", "text/html; charset=utf-8", page},
      {"/index.html", "text/html; charset=utf-8", page},
      {"/fonts/Pretendard-Regular.woff2", "font/woff2", regular},
      {"/fonts/Pretendard-SemiBold.woff2", "font/woff2", semibold},
  };
  for (const Case& c : cases) {
    PageResponse response = serve_page(c.path);
    EXPECT_EQ(response.status, 200) << c.path;
    EXPECT_EQ(response.content_type, c.type) << c.path;
    EXPECT_TRUE(response.body == c.body) << c.path << ": " << response.body.size() << " bytes served";
  }
  EXPECT_FALSE(page.empty());
}

TEST(PageServer, EverythingElseIsAnEmpty404) {
  for (const char* path : {"/INDEX.HTML", "/index.htm", "/fonts", "/fonts/", "/fonts/Pretendard-Bold.woff2",
                           "index.html", "//index.html", "/index.html/", "/../index.html"}) {
    PageResponse response = serve_page(path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_TRUE(response.content_type.empty()) << path;
    EXPECT_TRUE(response.body.empty()) << path;
  }
}

TEST(PageServer, NavigationStaysUnderTheRoot) {
  struct Case {
    const PageEngine& engine;
    std::vector<const char*> allowed;
    std::vector<const char*> refused;
  };
  const Case cases[] = {
      {kWebKitPage,
       {"pelsor://app/", "pelsor://app/index.html", "pelsor://app/index.html?x=1#hosts"},
       {"pelsor://app", "pelsor://application/index.html", "pelsor://app.evil/", "https://example.org/", "about:blank",
        "file:///etc/passwd", "PELSOR://app/", "pelsor://ap/", "https://pelsor.localhost/"}},
      {kWebView2Page,
       {"https://pelsor.localhost/", "https://pelsor.localhost/index.html",
        "https://pelsor.localhost/index.html?x=1#hosts"},
       {"https://pelsor.localhost", "https://pelsor.localhost.evil.com/", "https://pelsor.localhost:8080/",
        "https://pelsor.localhostx/", "http://pelsor.localhost/", "https://example.org/", "about:blank",
        "pelsor://app/", "file:///C:/Windows/win.ini"}},
  };
  for (const Case& c : cases) {
    for (const char* url : c.allowed) EXPECT_TRUE(navigation_allowed(c.engine, url)) << url;
    for (const char* url : c.refused) EXPECT_FALSE(navigation_allowed(c.engine, url)) << url;
  }
}

// A web view that hands over whole addresses gets the same table: only the path counts.
TEST(PageServer, WholeAddressesAreServedByTheirPath) {
  struct Case {
    const char* url;
    int status;
    const char* type;
  };
  const Case cases[] = {
      {"https://pelsor.localhost/", 200, "text/html; charset=utf-8"},
      {"https://pelsor.localhost/index.html?lang=ko", 200, "text/html; charset=utf-8"},
      {"https://pelsor.localhost/index.html#hosts", 200, "text/html; charset=utf-8"},
      {"https://pelsor.localhost/fonts/Pretendard-SemiBold.woff2", 200, "font/woff2"},
      {"https://pelsor.localhost/?x=/index.html", 200, "text/html; charset=utf-8"},
      {"https://pelsor.localhost/INDEX.HTML", 404, ""},
      {"https://pelsor.localhost/index.htm", 404, ""},
      {"https://pelsor.localhost/fonts/", 404, ""},
      {"https://pelsor.localhost/fonts?/index.html", 404, ""},
      {"https://pelsor.localhost.evil.com/index.html", 404, ""},
      {"https://example.org/index.html", 404, ""},
  };
  for (const Case& c : cases) {
    PageResponse response = serve_address(kWebView2Page, c.url);
    EXPECT_EQ(response.status, c.status) << c.url;
    EXPECT_EQ(response.content_type, c.type) << c.url;
    EXPECT_EQ(response.body.empty(), c.status == 404) << c.url;
  }
}

// The page relies on window.ipc.postMessage being there before its own script and unchangeable.
TEST(PageServer, IpcScriptForwardsToTheEnginesChannel) {
  EXPECT_EQ(ipc_script(kWebView2Page),
            "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s => "
            "window.chrome.webview.postMessage(s) }) });");
  EXPECT_EQ(ipc_script(kWebKitPage),
            "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s => "
            "window.webkit.messageHandlers.pelsor.postMessage(s) }) });");
  EXPECT_EQ(start_address(kWebView2Page), "https://pelsor.localhost/index.html");
}

}  // namespace
}  // namespace pelsor
