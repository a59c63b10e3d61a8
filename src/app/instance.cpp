#include "app/instance.h"

#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "util/text.h"

namespace pelsor {

namespace {

std::string_view kind_word(InstanceKind kind) { return kind == InstanceKind::window ? "window" : "headless"; }

void write_holder(const std::filesystem::path& path, InstanceKind kind) {
  // The lock belongs to the open file, not to its contents: rewriting them keeps it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << kind_word(kind) << ' ' << platform::current_pid() << '\n';
}

std::optional<InstanceHolder> read_holder(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return parse_instance_holder(text.str());
}

}  // namespace

InstanceClaim claim_instance(const std::optional<std::filesystem::path>& runtime_dir, InstanceKind kind) {
  if (!runtime_dir) return {};
  const auto path = *runtime_dir / kInstanceLockName;
  auto locked = platform::try_lock_file(path);
  if (!locked) return {};
  if (!*locked) return {.first = false, .lock = std::nullopt, .holder = read_holder(path)};
  write_holder(path, kind);
  return {.first = true, .lock = std::move(*locked), .holder = {}};
}

std::optional<InstanceHolder> parse_instance_holder(std::string_view file_text) {
  std::string_view text = trim(file_text);
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view kind = text.substr(0, space);
  unsigned long long pid = 0;
  if (!parse_unsigned(text.substr(space + 1), 0xFFFFFFFFull, pid)) return std::nullopt;
  if (kind != kind_word(InstanceKind::window) && kind != kind_word(InstanceKind::headless)) return std::nullopt;
  return InstanceHolder{kind == kind_word(InstanceKind::window) ? InstanceKind::window : InstanceKind::headless,
                        static_cast<std::uint32_t>(pid)};
}

std::string instance_holder_text(const std::optional<InstanceHolder>& holder) {
  if (!holder) return "알 수 없음";
  const char* what = holder->kind == InstanceKind::window ? "설정 창" : "백그라운드 서비스";
  return std::string(what) + " (pid " + std::to_string(holder->pid) + ")";
}

}  // namespace pelsor
