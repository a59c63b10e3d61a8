// The web view steps of the manager's start-up as a user meets them under Wine, where no WebView2
// runtime exists: the runtime check's box before any data folder, and the loader file of a
// manager that carries the vendor's loader (here PelsorManager-standin-loader.exe, which carries a
// stand-in DLL instead).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/win32/win.h"
#include "support/env_override.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "support/wine.h"
#include "util/path.h"
#include "win32/fake_runtime.h"
#include "win32/manager_driver.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;
using test::ManagerProcess;
using test::RuntimePlace;

const std::wstring kMissingRuntimeBox =
    L"WebView2 런타임을 찾지 못했습니다.\n"
    L"\n"
    L"Microsoft Edge WebView2 Runtime 을 설치한 뒤 다시 실행해 주세요.\n"
    L"https://developer.microsoft.com/microsoft-edge/webview2/";

const std::string kLoaderFailure = "WebView2 로더를 준비하지 못했습니다.\n";

fs::path standin_loader_manager() { return fs::path(PELSOR_BIN_DIR) / "PelsorManager-standin-loader.exe"; }
fs::path standin_loader_dll() { return fs::path(PELSOR_BIN_DIR) / "standin-webview2-loader.dll"; }

// A start in a fresh home whose local application folder is <home>\AppData\Local.
class WebViewStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(test::settings_window(), nullptr) << "another manager runs";
    env_.set("LOCALAPPDATA", path_to_utf8(local_));
    if (test::running_under_wine())
      saved_wine_local_ = test::set_wine_environment("LOCALAPPDATA", path_to_utf8(local_));
  }
  void TearDown() override {
    if (saved_wine_local_) test::set_wine_environment("LOCALAPPDATA", *saved_wine_local_);
  }

  // Starts the program, waits for its error box and presses OK: the box's text, and whether the
  // program then ended with 0.
  struct BoxSeen {
    std::optional<std::wstring> text;
    int exit_code = -1;
  };
  static BoxSeen start_until_box(const fs::path& program) {
    ManagerProcess manager(program, {});
    BoxSeen seen;
    if (!manager.started()) return seen;
    HWND box = test::wait_for_error_box();
    if (!box) return seen;
    seen.text = test::error_box_text(box);
    test::press_ok(box);
    seen.exit_code = manager.wait_for_exit();
    return seen;
  }

  bool data_folder_made() const { return fs::exists(home_.data_dir()); }

  test::TempHome home_;
  test::EnvOverride env_;
  fs::path local_ = home_.path() / "AppData" / "Local";
  fs::path loader_dir_ = local_ / "Pelsor";
  std::optional<std::string> saved_wine_local_;
};

TEST_F(WebViewStart, WithoutARuntimeTheBoxEndsStartUpBeforeAnyDataFolder) {
  test::FakeRuntimeRegistry no_runtime;
  auto seen = start_until_box(test::manager_path());
  EXPECT_EQ(seen.text, kMissingRuntimeBox);
  EXPECT_EQ(seen.exit_code, 0);
  EXPECT_FALSE(data_folder_made());
  // Our own loader has no file to put in place.
  EXPECT_FALSE(fs::exists(loader_dir_));
}

// Registry entries that do not lead to a usable runtime.
struct UnusableRuntime {
  const char* name;
  RuntimePlace place;
  std::wstring pv;
  bool browser_dll;
};

void PrintTo(const UnusableRuntime& c, std::ostream* out) { *out << c.name; }

class WebViewStartUnusable : public WebViewStart, public ::testing::WithParamInterface<UnusableRuntime> {};

TEST_P(WebViewStartUnusable, ShowsTheSameBox) {
  test::FakeRuntimeRegistry registry;
  const fs::path folder =
      test::make_runtime_folder(home_.path() / "EdgeWebView", L"120.0.2210.91",
                                GetParam().browser_dll ? std::optional(standin_loader_dll()) : std::nullopt);
  registry.set(GetParam().place, GetParam().pv, folder.wstring());
  auto seen = start_until_box(test::manager_path());
  EXPECT_EQ(seen.text, kMissingRuntimeBox);
  EXPECT_EQ(seen.exit_code, 0);
  EXPECT_FALSE(data_folder_made());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebViewStartUnusable,
    ::testing::Values(UnusableRuntime{"MachineEntryFolderWithoutTheRuntime", RuntimePlace::machine, L"120.0.2210.91",
                                      false},
                      UnusableRuntime{"UserEntryFolderWithoutTheRuntime", RuntimePlace::user, L"120.0.2210.91", false},
                      UnusableRuntime{"UserEntryOfVersionZero", RuntimePlace::user, L"0.0.0.0", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The manager that carries the stand-in loader. The stand-in writes "version <its own path>" to
// the log when the runtime check calls it, "environment <its own path>" when the web view does.
class CarriedLoader : public WebViewStart {
 protected:
  void SetUp() override {
    WebViewStart::SetUp();
    env_.set("PELSOR_TEST_LOADER_LOG", path_to_utf8(log_));
    carried_ = test::read_text(standin_loader_dll());
    ASSERT_GT(carried_.size(), 2u);
  }

  fs::path loader_file() const { return loader_dir_ / "WebView2Loader.dll"; }
  fs::path temp_file() const { return loader_dir_ / "WebView2Loader.dll.tmp"; }

  // The loader's functions called so far, in order ("version", "environment"), each marked "?"
  // when it was not the loader file in the local application folder that answered.
  std::vector<std::string> loader_calls() const {
    std::vector<std::string> calls;
    std::istringstream log(test::read_text(log_));
    for (std::string line; std::getline(log, line);) {
      const auto space = line.find(' ');
      std::error_code error;
      const bool from_the_file =
          space != std::string::npos && fs::equivalent(path_from_utf8(line.substr(space + 1)), loader_file(), error);
      calls.push_back(line.substr(0, space) + (from_the_file ? "" : "?"));
    }
    return calls;
  }

  // The box of a failed loader step: the prefix, the path concerned, ": " and a system text.
  static bool names_failure_of(const std::optional<std::wstring>& text, const fs::path& path) {
    const std::wstring expected = platform::to_wide(kLoaderFailure + path_to_utf8(path) + ": ");
    return text && text->starts_with(expected) && text->size() > expected.size();
  }

  fs::path log_ = home_.path() / "loader.log";
  std::string carried_;
};

TEST_F(CarriedLoader, MissingLoaderFileIsWrittenAndCalled) {
  auto seen = start_until_box(standin_loader_manager());
  EXPECT_EQ(seen.text, kMissingRuntimeBox);
  EXPECT_EQ(seen.exit_code, 0);
  EXPECT_EQ(test::read_text(loader_file()), carried_);
  EXPECT_FALSE(fs::exists(temp_file()));
  EXPECT_EQ(loader_calls(), std::vector<std::string>{"version"}) << test::read_text(log_);
  EXPECT_FALSE(data_folder_made());
}

TEST_F(CarriedLoader, LoaderFileOfAnotherSizeIsReplaced) {
  test::write_text(loader_file(), "an older loader");
  auto seen = start_until_box(standin_loader_manager());
  EXPECT_EQ(seen.text, kMissingRuntimeBox);
  EXPECT_EQ(test::read_text(loader_file()), carried_);
  EXPECT_FALSE(fs::exists(temp_file()));
  EXPECT_EQ(loader_calls(), std::vector<std::string>{"version"}) << test::read_text(log_);
}

TEST_F(CarriedLoader, LoaderFileOfTheCarriedSizeIsUsedUnchanged) {
  // Same size, other bytes: kept as it is, and since it is no library the runtime check fails.
  const std::string same_size(carried_.size(), 'x');
  test::write_text(loader_file(), same_size);
  auto seen = start_until_box(standin_loader_manager());
  EXPECT_EQ(seen.text, kMissingRuntimeBox);
  EXPECT_EQ(seen.exit_code, 0);
  EXPECT_EQ(test::read_text(loader_file()), same_size);
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(CarriedLoader, WithARuntimeVersionStartUpGoesOnToTheWebView) {
  env_.set("PELSOR_TEST_LOADER_VERSION", "120.0.2210.91");
  auto seen = start_until_box(standin_loader_manager());
  // The data folder is made, and the web view is asked of the same loader file, which has no
  // runtime behind it: start-up ends with the web view's box.
  EXPECT_TRUE(seen.text && seen.text->starts_with(L"WebView2 를 시작하지 못했습니다.\n"))
      << platform::from_wide(seen.text.value_or(L"(no box)"));
  EXPECT_EQ(seen.exit_code, 0);
  EXPECT_TRUE(fs::exists(home_.data_dir() / "hosts.toml"));
  EXPECT_EQ(loader_calls(), (std::vector<std::string>{"version", "environment"})) << test::read_text(log_);
}

TEST_F(CarriedLoader, FolderThatCannotBeMadeIsNamedInTheBox) {
  test::write_text(loader_dir_, "a file where the folder belongs");
  auto seen = start_until_box(standin_loader_manager());
  EXPECT_TRUE(names_failure_of(seen.text, loader_dir_)) << platform::from_wide(seen.text.value_or(L"(no box)"));
  EXPECT_EQ(seen.exit_code, 0);
  EXPECT_FALSE(data_folder_made());
}

TEST_F(CarriedLoader, TemporaryFileThatCannotBeWrittenIsNamedInTheBox) {
  fs::create_directories(temp_file());  // a folder in the way of the temporary file
  auto seen = start_until_box(standin_loader_manager());
  EXPECT_TRUE(names_failure_of(seen.text, temp_file())) << platform::from_wide(seen.text.value_or(L"(no box)"));
  EXPECT_EQ(seen.exit_code, 0);
  EXPECT_FALSE(fs::exists(loader_file()));
  EXPECT_FALSE(data_folder_made());
}

TEST_F(CarriedLoader, RenameOverALockedLoaderFileIsNamedInTheBox) {
  test::write_text(loader_file(), "an older loader, in use");
  // Open without delete sharing: the file cannot be replaced while this handle lives.
  platform::Handle in_use(CreateFileW(loader_file().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(in_use.valid());
  auto seen = start_until_box(standin_loader_manager());
  EXPECT_TRUE(names_failure_of(seen.text, loader_file())) << platform::from_wide(seen.text.value_or(L"(no box)"));
  EXPECT_EQ(seen.exit_code, 0);
  in_use.reset();
  EXPECT_EQ(test::read_text(loader_file()), "an older loader, in use");
  EXPECT_FALSE(fs::exists(temp_file()));
  EXPECT_FALSE(data_folder_made());
}

// The released program (the installer's) ignores the test builds' switch that skips the web
// view: scripts/test-windows runs this test on the installed PelsorManager.exe, named in
// PELSOR_RELEASED_MANAGER. In a test build the switch works, so there is nothing to check.
TEST_F(WebViewStart, ReleasedManagerIgnoresTheSkipSwitch) {
  const auto released = platform::env_var("PELSOR_RELEASED_MANAGER");
  if (!released) GTEST_SKIP() << "PELSOR_RELEASED_MANAGER names no released program";
  env_.set("PELSOR_TEST_SKIP_WEBVIEW", "1");
  test::FakeRuntimeRegistry no_runtime;
  auto seen = start_until_box(path_from_utf8(*released));
  EXPECT_EQ(seen.text, kMissingRuntimeBox);
  EXPECT_EQ(seen.exit_code, 0);
  EXPECT_FALSE(data_folder_made());
}

}  // namespace
}  // namespace pelsor
