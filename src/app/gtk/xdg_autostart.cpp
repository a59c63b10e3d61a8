#include "app/gtk/xdg_autostart.h"

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "store/data_dir.h"
#include "util/path.h"
#include "util/text.h"

namespace pelsor {

namespace fs = std::filesystem;

fs::path autostart_file() {
  fs::path config;
  // A relative value is invalid by the base directory rules and is ignored.
  if (auto xdg = platform::env_var("XDG_CONFIG_HOME"); xdg && path_from_utf8(*xdg).is_absolute())
    config = *xdg;
  else
    config = home_dir() / ".config";
  return config / "autostart" / "pelsor-manager.desktop";
}

std::string desktop_exec_argument(std::string_view argument) {
  // First the quoting rule of the Exec key, then the escapes of every string value, which a
  // reader undoes first: a literal backslash in a quoted argument so ends up as four.
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // a lone % would start a field code
    quoted += c;
  }
  quoted += '"';

  std::string escaped;
  for (char c : quoted) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\t': escaped += "\\t"; break;
      case '\r': escaped += "\\r"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string autostart_entry(const fs::path& program) {
  // Desktop entries are UTF-8; a path that is not gets U+FFFD where it cannot be represented.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Pelsor\n"
         "Comment=Pelsor 설정\n"
         "Exec=" +
         desktop_exec_argument(utf8_lossy(program.string())) +
         " --background\n"
         "Icon=pelsor-manager\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::expected<void, std::string> write_autostart(const fs::path& program) {
  const fs::path file = autostart_file();
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected("시작 프로그램 폴더를 만들지 못했다: " + platform::os_error(ec).text);
  if (auto written = platform::replace_file(file, autostart_entry(program)); !written)
    return std::unexpected("시작 프로그램 등록 실패: " + written.error().text);
  return {};
}

std::expected<void, std::string> remove_autostart() {
  std::error_code ec;
  fs::remove(autostart_file(), ec);
  if (ec) return std::unexpected("시작 프로그램 등록 실패: " + platform::os_error(ec).text);
  return {};
}

std::expected<void, std::string> set_autostart(bool on) {
  if (!on) return remove_autostart();
  auto program = platform::current_exe_path();
  if (!program) return std::unexpected(program.error().text);
  return write_autostart(*program);
}

}  // namespace pelsor
