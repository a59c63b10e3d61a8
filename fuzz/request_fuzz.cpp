// A request text as the page or pelsor-cmd sends it, parsed and dispatched on a temporary home
// that starts each time from the same data folder. Commands that start ssh or signal processes
// are left out. Whatever the request, the reply is JSON, both settings files still read, and a
// fresh start from the files sees the hosts, deny list and behaviour the running state sees.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "api/dispatch.h"
#include "api/startup.h"
#include "command/envelope.h"
#include "fuzz_check.h"
#include "store/behavior_file.h"
#include "store/hosts_file.h"
#include "store/text_file.h"

using namespace pelsor;
namespace fs = std::filesystem;

namespace {

const std::set<std::string_view> kLeftOut = {"host.test", "host.install_key", "host.run_startup", "host.trust_key",
                                             "isolation.close_all"};

fs::path g_home;

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The data folder every request starts from: hosts with a jump, a deny list, unknown keys, a
// day of activity records and a job.
void reset_data_folder() {
  const fs::path data = g_home / ".pelsor";
  std::error_code ec;
  fs::remove_all(data, ec);
  write_file(data / "hosts.toml",
             "mine = 1\n"
             "[[host]]\nname = \"this-pc\"\nkind = \"local\"\nshell = \"sh\"\nclaude = \"claude\"\n"
             "[[host]]\nname = \"gate\"\nkind = \"ssh\"\nhost = \"gate.example\"\nport = 2222\nuser = \"u\"\n"
             "[[host]]\nname = \"web\"\nkind = \"ssh\"\nhost = \"10.0.0.5\"\njump = \"gate\"\nextra = [1, 2]\n"
             "claude_permissions = \"accept_edits\"\n"
             "[policy]\ndeny = [\"rm -rf /\", \"^shutdown\"]\nnote = \"kept\"\n");
  write_file(data / "manager.toml", "stealth_mode = true\ntunnel_remote_port = 22022\nmine = 'kept'\n");
  write_file(data / "logs" / "2026-01-02.jsonl",
             "{\"ts\":\"2026-01-02T10:00:00\",\"host\":\"web\",\"cmd\":\"ls\",\"ok\":true}\n"
             "{\"ts\":\"2026-01-02T10:01:00\",\"host\":\"gate\",\"n\":1e400}\n"
             "not json\n"
             "{\"ts\":\"2026-01-02T10:02:00\",\"host\":\"this-pc\",\"cmd\":\"echo \\uD83D\\uDE00\"}\n");
  write_file(data / "jobs" / "j1.json", "{\"host\":\"web\",\"cmd\":\"make\",\"state\":\"done\"}");
  write_file(data / "jobs" / "j1.log", "line 1\nline 2\n");
}

json call(AppState& state, std::string_view name, const json& args = nullptr) {
  CommandResult result = dispatch_command(state, name, args);
  return json::parse(reply_text(result));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (fs::temp_directory_path() / "pelsor-reqfuzz-XXXXXX").native();
  if (!mkdtemp(pattern.data())) std::abort();
  g_home = pattern;
  for (const char* name : {"USERPROFILE", "LOCALAPPDATA", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
    unsetenv(name);
  setenv("HOME", g_home.c_str(), 1);
  setenv("TMPDIR", g_home.c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_home, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto request = parse_request(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!request || kLeftOut.contains(request->cmd)) return -1;

  reset_data_folder();
  AppState state;
  load_settings(state);
  const std::string reply = reply_text(dispatch_command(state, request->cmd, request->args));
  const json parsed = json::parse(reply, nullptr, false);
  fuzz::check(parsed.is_object() && parsed.contains("ok"), "the reply is a JSON envelope");

  const fs::path hosts = state.hosts_path();
  if (fs::exists(hosts)) {
    auto text = read_utf8_file(hosts);
    fuzz::check(text && parse_hosts_text(*text).has_value(), "hosts.toml still reads");
  }
  fuzz::check(!load_behavior(state.data_dir).note, "manager.toml still reads");

  AppState fresh;
  load_settings(fresh);
  const std::pair<std::string_view, json> views[] = {
      {"hosts.list", nullptr}, {"security.get", nullptr}, {"behavior.get", nullptr}, {"claude.get", {{"name", "web"}}}};
  for (const auto& [name, args] : views)
    fuzz::check(call(fresh, name, args) == call(state, name, args), "the files hold what the running state shows");
  return 0;
}
