// What the pelsor scheme serves, and where the web view may go.
#include "app/page_server.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace pelsor {
namespace {

TEST(PageServer, ServesTheEmbeddedPageAndFontsByteForByte) {
  const std::string page = test::read_text(PELSOR_SOURCE_DIR "/ui/index.html");
  const std::string regular = test::read_text(PELSOR_SOURCE_DIR "/ui/fonts/Pretendard-Regular.woff2");
  const std::string semibold = test::read_text(PELSOR_SOURCE_DIR "/ui/fonts/Pretendard-SemiBold.woff2");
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
  for (const char* url : {"pelsor://app/", "pelsor://app/index.html", "pelsor://app/index.html?x=1#hosts"})
    EXPECT_TRUE(navigation_allowed(url)) << url;
  for (const char* url : {"pelsor://app", "pelsor://application/index.html", "pelsor://app.evil/", "https://example.org/",
                          "about:blank", "file:///etc/passwd", "PELSOR://app/", "pelsor://ap/"})
    EXPECT_FALSE(navigation_allowed(url)) << url;
}

}  // namespace
}  // namespace pelsor
