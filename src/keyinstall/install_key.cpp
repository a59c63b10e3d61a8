#include "keyinstall/install_key.h"

#include "command/args.h"
#include "hosts/host_commands.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "proc/runner.h"
#include "ssh/ssh_args.h"
#include "ssh/ssh_commands.h"
#include "util/path.h"
#include "util/text.h"

namespace pelsor {

namespace fs = std::filesystem;

namespace {

const char* const kMarker = "pelsor-key-ok";

std::string posix_install_command(std::string_view key) {
  const std::string k(key);
  const std::string file = "~/.ssh/authorized_keys";
  // A file whose last line has no line break first gets one: appending right after it would glue
  // our key to the last key and make both unusable.
  const std::string append = "{ if [ -s " + file + " ] && [ -n \"$(tail -c 1 " + file + ")\" ]; then echo >> " + file +
                             "; fi; echo '" + k + "' >> " + file + "; }";
  return "umask 077; mkdir -p ~/.ssh && touch " + file + " && (grep -qxF '" + k + "' " + file + " || " + append +
         ") && echo " + kMarker;
}

std::string powershell_install_script(std::string_view key) {
  const std::string k(key);
  return "$k='" + k + "'\n" +
         "$admin=([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent())"
         ".IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator) -or ((net localgroup Administrators) "
         "-contains $env:USERNAME)\n"
         "if ($admin) { $f=Join-Path $env:ProgramData 'ssh\\administrators_authorized_keys' } else { $d=Join-Path "
         "$env:USERPROFILE '.ssh'; New-Item -ItemType Directory -Force $d | Out-Null; $f=Join-Path $d "
         "'authorized_keys' }\n"
         // As in the POSIX form: end an unterminated last line before appending.
         "if (-not (Select-String -Path $f -SimpleMatch $k -Quiet -ErrorAction SilentlyContinue)) { if (Test-Path $f) "
         "{ $b=[IO.File]::ReadAllBytes($f); if ($b.Length -gt 0 -and $b[-1] -ne 10) { Add-Content -Path $f -Value '' "
         "-Encoding ascii } }; Add-Content -Path $f -Value $k -Encoding ascii }\n"
         "if ($admin) { icacls $f /inheritance:r /grant '*S-1-5-32-544:F' /grant '*S-1-5-18:F' | Out-Null }\n"
         "'pelsor-key-ok'";
}

// Makes the key pair unless a key file is already there (an existing pair is always reused).
std::expected<void, std::string> ensure_key_pair() {
  const fs::path key = key_path();
  std::error_code ec;
  if (fs::exists(fs::symlink_status(key, ec))) return {};
  fs::create_directories(key.parent_path(), ec);
  if (ec) return std::unexpected(".ssh 폴더를 만들지 못했습니다: " + platform::os_error(ec).text);
  const ProcessOutcome made = run_capture("ssh-keygen", keygen_args());
  if (made.start_error) return std::unexpected("ssh-keygen 을 실행하지 못했습니다: " + *made.start_error);
  if (made.exit_code != 0) return std::unexpected("키를 만들지 못했습니다: " + trimmed(made.stderr_text));
  return {};
}

// The first line of the public key file, checked so that it can stand between single quotes.
std::expected<std::string, std::string> read_public_key() {
  auto content = platform::read_file(public_key_path());
  if (!content) return std::unexpected("공개키를 읽지 못했습니다: " + content.error().text);
  const auto lines = split_lines(*content);
  std::string key = lines.empty() ? std::string() : trimmed(lines.front());
  if (!is_valid_utf8(key) || !key.starts_with("ssh-") || key.find('\'') != std::string::npos)
    return std::unexpected("공개키 형식이 올바르지 않습니다");
  return key;
}

// What ssh needs to run our program for the password; the password travels only in here.
ExtraEnv prompt_environment(const fs::path& prompt_program, const std::string& password) {
  std::string display = ":0";
  if (auto value = platform::env_var("DISPLAY"); value && is_valid_utf8(*value)) display = *value;
  return {{"SSH_ASKPASS", path_to_utf8(prompt_program)},
          {"SSH_ASKPASS_REQUIRE", "force"},
          {"DISPLAY", display},
          {"PELSOR_ASKPASS", "1"},
          {"PELSOR_ASKPASS_SECRET", password}};
}

std::string registration_failure(const ProcessOutcome& outcome) {
  std::string reason = last_nonblank_line(outcome.stderr_text);
  if (reason.find("Permission denied") != std::string::npos)
    return "비밀번호가 맞지 않거나 서버가 비밀번호 접속을 막았습니다.";
  if (!reason.empty()) return reason;
  return "키를 등록하지 못했습니다.";
}

}  // namespace

std::string key_install_remote_command(const HostEntry& entry, std::string_view key_text) {
  if (is_powershell_host(entry)) return powershell_encoded(powershell_install_script(key_text));
  return posix_install_command(key_text);
}

CommandResult install_key(AppState& state, const json& args,
                          const std::expected<fs::path, std::string>& prompt_program) {
  auto entry = lookup_host_briefly(state, args);
  if (!entry) return std::unexpected(entry.error());
  if (!is_ssh_host(*entry) || trim(entry->host).empty() || trim(entry->user).empty())
    return std::unexpected("SSH 호스트의 주소와 사용자를 먼저 적어 주세요.");
  const std::string password = arg_string(args, "password");
  if (password.empty()) return std::unexpected("비밀번호를 입력해 주세요.");

  if (auto made = ensure_key_pair(); !made) return std::unexpected(made.error());
  auto key = read_public_key();
  if (!key) return std::unexpected(key.error());
  if (!prompt_program) return std::unexpected(prompt_program.error());

  std::vector<std::string> ssh_args = ssh_password_login_args(*entry);
  ssh_args.push_back(key_install_remote_command(*entry, *key));
  const ProcessOutcome outcome = run_capture("ssh", ssh_args, prompt_environment(*prompt_program, password));
  if (outcome.start_error) return std::unexpected("ssh 를 실행하지 못했습니다: " + *outcome.start_error);
  if (outcome.exit_code != 0 || outcome.stdout_text.find(kMarker) == std::string::npos)
    return std::unexpected(registration_failure(outcome));

  const std::string key_file = path_to_utf8(key_path());
  std::lock_guard lock(state.mutex);
  json save_args = {{"original", entry->name}, {"host", {{"identity_file", key_file}}}};
  auto saved = hosts_save_locked(state, save_args);
  if (!saved) return std::unexpected(saved.error());
  return json{
      {"ok", true}, {"key", key_file}, {"hosts", saved->contains("hosts") ? saved->at("hosts") : json(nullptr)}};
}

CommandResult host_install_key(AppState& state, const json& args) {
  auto program = platform::current_exe_path();
  if (!program) return install_key(state, args, std::unexpected(program.error().text));
  return install_key(state, args, *program);
}

}  // namespace pelsor
