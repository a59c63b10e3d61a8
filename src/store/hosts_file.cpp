#include "store/hosts_file.h"

#include <array>
#include <system_error>

#include "platform/fs.h"
#include "platform/system.h"
#include "store/text_file.h"
#include "store/toml_text.h"
#include "util/text.h"

namespace pelsor {

namespace fs = std::filesystem;

const std::string_view kHostsHeader =
    "# Pelsor 호스트 설정 (hosts.toml). Pelsor 설정 프로그램이 쓴다. 손으로 고쳐도 된다.\n"
    "# 모르는 항목은 설정 프로그램이 그대로 보존한다.\n"
    "# name: 호스트 이름. Claude 채팅에서 이 이름으로 호스트를 고른다.\n"
    "# kind: local(이 PC) 또는 ssh\n"
    "# shell: 이 PC에서 명령을 실행할 셸. powershell | cmd | sh | zsh | bash\n"
    "# claude: Claude Code 실행 이름 또는 경로\n"
    "# workdir: 작업 폴더. 비우면 사용자 홈\n"
    "# host, port, user, identity_file: ssh 접속 정보. identity_file 을 비우면 ssh 기본 키를 쓴다\n"
    "# accept_new_host_key: true 면 처음 보는 서버의 호스트 키를 자동 등록한다\n"
    "# startup: ssh 만. 접속할 때마다 명령보다 먼저 실행할 명령(예 cd ~/site)\n"
    "# run_as_root: ssh 만. true 면 접속 계정에서 sudo 로 root 가 되어 실행한다(비밀번호 없는 sudo 필요)\n"
    "# shell(ssh): 원격 셸. 비우거나 bash 면 Linux·macOS, powershell 이면 Windows\n"
    "# jump: ssh 만. 먼저 거쳐 갈 ssh 호스트 이름(경유 호스트)\n"
    "# desktop: Windows 원격만. true 면 로그온한 사용자 화면 세션에서 실행한다(한글 같은 화면 프로그램 자동화)\n"
    "# claude_permissions: skip(전체 허용) | accept_edits(파일 편집만 자동 허용) | default(모두 확인)\n"
    "# [policy] deny: 차단 명령 정규식 목록. 비우면 기본 목록을 쓴다. 실수 방지용이며 보안 경계가 아니다.\n"
    "\n";

namespace {

HostEntry host_from_table(const toml::table& table) {
  HostEntry entry;
  for (const auto& [key, member] : kHostStringFields) {
    if (auto value = table[key].value_exact<std::string>(); value && key != "port") entry.*member = *value;
  }
  for (const auto& [key, member] : kHostBoolFields) {
    if (auto value = table[key].value_exact<bool>()) entry.*member = *value;
  }
  if (auto port = table["port"].value_exact<int64_t>()) entry.port = std::to_string(*port);
  entry.extra_keys = table;
  for (const auto& [key, member] : kHostStringFields) entry.extra_keys.erase(key);
  for (const auto& [key, member] : kHostBoolFields) entry.extra_keys.erase(key);
  return entry;
}

// A signed 64-bit decimal integer: optional sign, digits only, no overflow.
std::optional<int64_t> parse_port_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '+') return std::nullopt;
  unsigned long long magnitude = 0;
  unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
  if (!parse_unsigned(text, limit, magnitude)) return std::nullopt;
  if (negative) return magnitude == 9223372036854775808ULL ? INT64_MIN : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

void set_or_erase(toml::table& table, std::string_view key, std::string_view value) {
  if (value.empty())
    table.erase(key);
  else
    table.insert_or_assign(key, std::string(value));
}

toml::table host_to_table(const HostEntry& entry) {
  toml::table table = entry.extra_keys;
  std::string kind = trimmed(entry.kind);
  bool ssh = kind == "ssh";
  table.insert_or_assign("name", trimmed(entry.name));
  table.insert_or_assign("kind", kind);
  for (const auto& [key, member] : kHostStringFields) {
    if (key == "name" || key == "kind" || key == "jump" || key == "port") continue;
    set_or_erase(table, key, trim(entry.*member));
  }
  set_or_erase(table, "jump", ssh ? trim(entry.jump) : std::string_view{});
  if (entry.desktop && ssh && trim(entry.shell) == "powershell")
    table.insert_or_assign("desktop", true);
  else
    table.erase("desktop");
  if (entry.run_as_root)
    table.insert_or_assign("run_as_root", true);
  else
    table.erase("run_as_root");
  if (auto port = parse_port_integer(trim(entry.port)))
    table.insert_or_assign("port", *port);
  else
    table.erase("port");
  if (ssh)
    table.insert_or_assign("accept_new_host_key", entry.accept_new_host_key);
  else
    table.erase("accept_new_host_key");
  return table;
}

}  // namespace

HostsDocument default_hosts_document() {
  HostEntry host;
  host.name = "this-pc";
  host.kind = "local";
  host.shell = platform::default_local_shell();
  host.claude = "claude";
  HostsDocument document;
  document.hosts.push_back(std::move(host));
  return document;
}

std::expected<HostsDocument, std::string> parse_hosts_text(std::string_view text) {
  // The parser itself skips one leading byte-order mark, and only one: a second is a character
  // that TOML does not allow there.
  auto parsed = parse_toml(text);
  if (!parsed) return std::unexpected("TOML 해석 실패: " + parsed.error());
  HostsDocument document;
  document.raw_table = std::move(*parsed);
  const toml::table& root = document.raw_table;

  if (const toml::node* hosts = root.get("host")) {
    const toml::array* array = hosts->as_array();
    if (!array) return std::unexpected(std::string("host 는 [[host]] 배열이어야 한다"));
    for (const toml::node& element : *array) {
      const toml::table* table = element.as_table();
      if (!table) return std::unexpected(std::string("[[host]] 항목이 표가 아니다"));
      document.hosts.push_back(host_from_table(*table));
    }
  }

  if (const toml::node* policy = root.get("policy")) {
    const toml::table* table = policy->as_table();
    if (!table) return std::unexpected(std::string("policy 는 표여야 한다"));
    if (const toml::node* deny = table->get("deny")) {
      const toml::array* array = deny->as_array();
      if (!array) return std::unexpected(std::string("deny 는 문자열 목록이어야 한다"));
      std::vector<std::string> patterns;
      for (const toml::node& element : *array) {
        auto pattern = element.value_exact<std::string>();
        if (!pattern) return std::unexpected(std::string("deny 는 문자열 목록이어야 한다"));
        patterns.push_back(*pattern);
      }
      document.deny = std::move(patterns);
    }
  }
  return document;
}

std::expected<std::string, std::string> render_hosts_file(const HostsDocument& document) {
  toml::table root = document.raw_table;
  root.erase("host");
  toml::array hosts;
  for (const HostEntry& entry : document.hosts) hosts.push_back(host_to_table(entry));
  root.insert_or_assign("host", std::move(hosts));

  toml::table policy;
  if (const toml::node* old = root.get("policy"); old && old->is_table()) policy = *old->as_table();
  root.erase("policy");
  if (document.deny) {
    toml::array deny;
    for (const std::string& pattern : *document.deny) deny.push_back(pattern);
    policy.insert_or_assign("deny", std::move(deny));
  } else {
    policy.erase("deny");
  }
  if (!policy.empty()) root.insert_or_assign("policy", std::move(policy));

  auto text = format_toml(root);
  if (!text) return std::unexpected("TOML 쓰기 실패: " + text.error());
  return std::string(kHostsHeader) + *text;
}

namespace {

std::expected<void, std::string> back_up(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  fs::path backup = path;
  backup += ".bak";
  auto old = platform::read_file(path);
  if (!old) return std::unexpected("백업 실패: " + old.error().text);
  if (auto written = platform::replace_file(backup, *old, platform::TempName::fixed); !written)
    return std::unexpected("백업 실패: " + written.error().text);
  return {};
}

}  // namespace

std::expected<void, std::string> write_hosts_file(const DataFolderLock& lock, const fs::path& path,
                                                  const HostsDocument& document, bool make_backup) {
  auto content = render_hosts_file(document);
  if (!content) return std::unexpected(content.error());

  if (auto folder = make_parent_folder(path); !folder) return folder;
  if (make_backup) {
    if (auto backed_up = back_up(path); !backed_up) return backed_up;
  }
  return replace_settings_file(lock, path, *content);
}

bool is_ssh_host(const HostEntry& host) { return trim(host.kind) == "ssh"; }

}  // namespace pelsor
