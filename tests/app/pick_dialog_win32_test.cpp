// The file-open dialog of pick.file and pick.folder, answered from another thread as a user would:
// cancelled, or given a file name and confirmed.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/win32/pick_dialog.h"
#include "platform/win32/win.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;

struct Control {
  HWND window;
  std::wstring class_name;
  std::wstring text;
};

std::vector<Control> controls_of(HWND dialog) {
  std::vector<Control> found;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM out) -> BOOL {
        wchar_t name[64] = {};
        wchar_t text[512] = {};
        GetClassNameW(child, name, 64);
        GetWindowTextW(child, text, 512);
        reinterpret_cast<std::vector<Control>*>(out)->push_back({child, name, text});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

std::string describe(const std::vector<Control>& controls) {
  std::string out;
  for (const auto& control : controls)
    out += platform::from_wide(control.class_name) + " '" + platform::from_wide(control.text) + "'; ";
  return out;
}

std::vector<std::wstring> combo_items(HWND combo) {
  std::vector<std::wstring> items;
  const auto count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    std::wstring item(static_cast<std::size_t>(SendMessageW(combo, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
    SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
    item.resize(wcslen(item.c_str()));
    items.push_back(item);
  }
  return items;
}

// Opens the dialog on this thread while `answer` plays the user on another, once the dialog with
// the title is there.
template <typename Answer>
std::optional<std::string> pick_answered(const PickRequest& request, Answer answer) {
  const std::wstring title = platform::to_wide(request.title);
  auto user = std::async(std::launch::async, [&] {
    HWND dialog = nullptr;
    if (!test::wait_until([&] { return (dialog = FindWindowW(L"#32770", title.c_str())) != nullptr; })) return;
    answer(dialog);
  });
  std::optional<std::string> chosen = pick_path(nullptr, request);
  user.get();
  return chosen;
}

TEST(PickDialog, CancelAnswersNothing) {
  for (bool folder : {false, true}) {
    PickRequest request{.folder = folder, .title = folder ? "폴더 고르기" : "파일 고르기", .filter = ""};
    auto chosen = pick_answered(request, [](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
    EXPECT_EQ(chosen, std::nullopt) << folder;
  }
}

TEST(PickDialog, ExeFilterOffersExecutablesFirstAndConfirmedFileComesBackAsItsPath) {
  test::TempHome home;
  const fs::path file = home.path() / fs::path(u8"고른 프로그램.exe");
  test::write_text(file, "MZ");
  std::vector<std::wstring> types;
  std::string seen;
  PickRequest request{.folder = false, .title = "프로그램 고르기", .filter = "exe"};
  auto chosen = pick_answered(request, [&](HWND dialog) {
    auto controls = controls_of(dialog);
    seen = describe(controls);
    HWND name_box = nullptr;
    for (const auto& control : controls) {
      if (control.class_name == L"ComboBox" && types.empty()) {
        auto items = combo_items(control.window);
        if (!items.empty() && items[0].starts_with(L"실행 파일")) types = items;
      }
      if (control.class_name == L"Edit" && !name_box) name_box = control.window;
    }
    if (name_box) SendMessageW(name_box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(file.wstring().c_str()));
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  ASSERT_EQ(types.size(), 2u) << seen;
  EXPECT_TRUE(types[0].starts_with(L"실행 파일")) << seen;
  EXPECT_TRUE(types[1].starts_with(L"모든 파일")) << seen;
  ASSERT_TRUE(chosen.has_value()) << seen;
  std::error_code error;
  EXPECT_TRUE(fs::equivalent(fs::path(platform::to_wide(*chosen)), file, error)) << *chosen;
}

}  // namespace
}  // namespace pelsor
