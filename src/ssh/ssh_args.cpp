/*
 * Turns one host entry into argument lists for the ssh client and quotes text for the shells that
 * will read it. Both connection builders splice in ssh_route_options, which embeds the result of
 * proxy_command as a single option value when the entry has a resolved jump host. Values are
 * trimmed but not validated, so an empty host or user has to be caught beforehand with
 * check_ssh_target. The destination comes last in both lists, because ssh takes whatever follows
 * it as the remote command.
 */
#include "ssh/ssh_args.h"

#include "platform/process.h"
#include "proc/ssh_options.h"
#include "store/data_dir.h"
#include "util/path.h"
#include "util/text.h"

namespace pelsor {

namespace {

// Flag and value are separate elements, so a value with spaces, such as a whole ProxyCommand,
// still reaches ssh as one argument.
void add_option(std::vector<std::string>& args, std::string option) {
  args.push_back("-o");
  args.push_back(std::move(option));
}

// A piece of the jump host's settings inside the command text. ssh first expands its %-tokens in
// the whole text, so a '%' of the piece is doubled; the shell then sees it in single quotes, so
// nothing in it (a "$(...)", a backquote, a ';') can run on this PC.
std::string shell_word(std::string_view piece) {
  std::string literal;
  for (char c : piece) {
    literal += c;
    if (c == '%') literal += '%';
  }
  // The doubling comes before the quoting: 50% becomes '50%%', which ssh reduces to '50%' before
  // the shell reads it.
  return posix_quote(literal);
}

}  // namespace

std::string proxy_command(const HostEntry& jump, ProxyQuoting quoting) {
  const bool shell = quoting == ProxyQuoting::shell;
  std::string command = "ssh -o " + std::string(kSshBatchMode) + " -o " + std::string(kSshConnectTimeout);
  if (jump.accept_new_host_key) command += " -o " + std::string(kSshAcceptNewHostKey);
  const std::string identity = trimmed(jump.identity_file);
  if (!identity.empty()) {
    const bool has_space = identity.find(' ') != std::string::npos;
    if (shell)
      command += " -i " + shell_word(identity);
    else
      command += has_space ? " -i \"" + identity + "\"" : " -i " + identity;
  }
  // An empty port becomes an explicit 22 here, while ssh_base_args leaves -p out and so lets the
  // client's own configuration choose.
  const std::string port = trimmed(jump.port).empty() ? std::string(kDefaultSshPortText) : trimmed(jump.port);
  command += " -p " + (shell ? shell_word(port) : port);
  const std::string destination = ssh_destination(jump);
  // %h:%p stays undoubled on purpose: the outer ssh replaces it with the final host and port, for
  // which the jump host then opens the stream.
  command += " -W %h:%p " + (shell ? shell_word(destination) : destination);
  return command;
}

bool is_powershell_host(const HostEntry& entry) { return is_ssh_host(entry) && trim(entry.shell) == "powershell"; }

std::optional<std::string> check_ssh_target(const HostEntry& entry) {
  // An entry that is not an SSH host passes as well, so a caller that needs ssh must also ask
  // is_ssh_host.
  if (is_ssh_host(entry) && (trim(entry.host).empty() || trim(entry.user).empty()))
    return "SSH 호스트 이름과 사용자를 먼저 적는다.";
  return std::nullopt;
}

std::string ssh_destination(const HostEntry& entry) { return trimmed(entry.user) + "@" + trimmed(entry.host); }

std::vector<std::string> ssh_route_options(const HostEntry& entry) {
  std::vector<std::string> args;
  // A missing key, or one that holds something other than a string, adds no option.
  if (const auto alias = entry.extra_keys["host_key_alias"].value_exact<std::string>()) {
    const std::string value = trimmed(*alias);
    if (!value.empty()) add_option(args, "HostKeyAlias=" + value);
  }
  if (entry.resolved_jump) {
    const auto quoting = platform::ssh_proxy_command_uses_shell() ? ProxyQuoting::shell : ProxyQuoting::exact;
    add_option(args, "ProxyCommand=" + proxy_command(*entry.resolved_jump, quoting));
  }
  return args;
}

std::vector<std::string> ssh_base_args(const HostEntry& entry, bool accept_new) {
  std::vector<std::string> args;
  add_option(args, std::string(kSshBatchMode));
  // These elements already contain their own "-o", so they are appended as they are.
  for (std::string& option : ssh_route_options(entry)) args.push_back(std::move(option));
  if (accept_new) add_option(args, std::string(kSshAcceptNewHostKey));
  add_option(args, std::string(kSshConnectTimeout));
  if (const std::string port = trimmed(entry.port); !port.empty()) args.insert(args.end(), {"-p", port});
  if (const std::string identity = trimmed(entry.identity_file); !identity.empty())
    args.insert(args.end(), {"-i", identity});
  args.push_back(ssh_destination(entry));
  return args;
}

// BatchMode is left out because it would suppress the password prompt, and the identity file
// because public keys are switched off.
std::vector<std::string> ssh_password_login_args(const HostEntry& entry) {
  std::vector<std::string> args;
  add_option(args, "PubkeyAuthentication=no");
  add_option(args, "PreferredAuthentications=password,keyboard-interactive");
  add_option(args, "NumberOfPasswordPrompts=1");
  add_option(args, std::string(kSshAcceptNewHostKey));
  add_option(args, std::string(kSshConnectTimeout));
  for (std::string& option : ssh_route_options(entry)) args.push_back(std::move(option));
  if (const std::string port = trimmed(entry.port); !port.empty()) args.insert(args.end(), {"-p", port});
  args.push_back(ssh_destination(entry));
  return args;
}

// A single quote cannot be escaped inside single quotes, so each one closes the quoting, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'. Empty text gives '', still one word.
std::string posix_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Adds no outer quotes; the caller supplies them. it's becomes it''s.
std::string powershell_quote(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// Base64 has no spaces, quotes or dollar signs, so the script passes unchanged through whichever
// shell receives the command line.
std::string powershell_encoded(std::string_view script) {
  return "powershell -NoProfile -NonInteractive -EncodedCommand " + base64_encode(utf16le_bytes(script));
}

std::filesystem::path key_path() { return home_dir() / ".ssh" / "id_ed25519_pelsor"; }

std::filesystem::path public_key_path() {
  std::filesystem::path path = key_path();
  path += ".pub";
  return path;
}

std::vector<std::string> keygen_args() {
  return {"-q", "-t", "ed25519", "-N", "", "-C", "pelsor", "-f", path_to_utf8(key_path())};
}

}  // namespace pelsor
