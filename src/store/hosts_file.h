// hosts.toml: the host list and deny list that the agent reads, and that the user may edit by hand.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "store/data_lock.h"

namespace pelsor {

struct HostEntry {
  std::string name;
  std::string kind;
  std::string shell;
  std::string claude;
  std::string workdir;
  std::string host;
  std::string port;
  std::string user;
  std::string identity_file;
  bool accept_new_host_key = false;
  std::string claude_permissions;
  std::string startup;
  bool run_as_root = false;
  std::string jump;
  bool desktop = false;
  // Keys of the host's table that the manager does not know, carried through untouched.
  toml::table extra_keys;
  // Filled only in a copy made for connecting: the jump host, resolved one level.
  std::shared_ptr<const HostEntry> resolved_jump;
};

// The known members of a host with their key, the same in the file and on the page. `port` is
// text in memory and an integer in the file.
using HostStringMember = std::string HostEntry::*;
using HostBoolMember = bool HostEntry::*;
inline constexpr std::array<std::pair<std::string_view, HostStringMember>, 12> kHostStringFields{{
    {"name", &HostEntry::name},
    {"kind", &HostEntry::kind},
    {"shell", &HostEntry::shell},
    {"claude", &HostEntry::claude},
    {"workdir", &HostEntry::workdir},
    {"host", &HostEntry::host},
    {"port", &HostEntry::port},
    {"user", &HostEntry::user},
    {"identity_file", &HostEntry::identity_file},
    {"claude_permissions", &HostEntry::claude_permissions},
    {"startup", &HostEntry::startup},
    {"jump", &HostEntry::jump},
}};
inline constexpr std::array<std::pair<std::string_view, HostBoolMember>, 3> kHostBoolFields{{
    {"accept_new_host_key", &HostEntry::accept_new_host_key},
    {"run_as_root", &HostEntry::run_as_root},
    {"desktop", &HostEntry::desktop},
}};

struct HostsDocument {
  std::vector<HostEntry> hosts;
  std::optional<std::vector<std::string>> deny;
  toml::table raw_table;
};

// True for a host reached through ssh (its kind, trimmed, is "ssh").
bool is_ssh_host(const HostEntry& host);

// The first lines of every hosts.toml the manager writes (1445 bytes with the empty line).
extern const std::string_view kHostsHeader;

// The document used when hosts.toml does not exist: this PC only.
HostsDocument default_hosts_document();

// Parses the text of hosts.toml. The error is the user's message ("TOML 해석 실패: ...", and the
// shape messages); the text must already be valid UTF-8.
[[nodiscard]] std::expected<HostsDocument, std::string> parse_hosts_text(std::string_view text);

// The file's content as the manager writes it: the header, then the TOML text.
[[nodiscard]] std::expected<std::string, std::string> render_hosts_file(const HostsDocument& document);

// Serialises and writes one document; with make_backup, an existing file is first copied to
// hosts.toml.bak beside it. Both files are replaced crash-safely (never rewritten in place), so
// a writer killed at any moment leaves each of them either old or new, never cut short.
[[nodiscard]] std::expected<void, std::string> write_hosts_file(const DataFolderLock& lock,
                                                                const std::filesystem::path& path,
                                                                const HostsDocument& document, bool make_backup);

}  // namespace pelsor
