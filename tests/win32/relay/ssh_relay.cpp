#include "ssh_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>

#include "relay_frames.h"
#include "support/temp_home.h"

extern char** environ;

namespace pelsor::test {

namespace fs = std::filesystem;

namespace {

bool is_drive_start(std::string_view text, size_t at) {
  if (at + 3 > text.size()) return false;
  const char letter = text[at];
  const bool is_letter = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
  if (!is_letter || text[at + 1] != ':' || text[at + 2] != '\\') return false;
  return at == 0 || text[at - 1] == '=' || text[at - 1] == ' ' || text[at - 1] == '"';
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

// What the stand-in asked for: the program, its arguments and its relayed variables.
struct Request {
  std::string program;
  std::vector<std::string> args;
  std::map<std::string, std::string> variables;
};

// Reads messages up to "start"; what came after it stays in `buffer`. Nothing when the
// connection ended or broke first, or when its first message is not the relay's key.
std::optional<Request> read_request(int connection, const std::string& key, std::string& buffer) {
  Request request;
  bool known = false;
  char chunk[65536];
  for (;;) {
    bool broken = false;
    while (auto message = relay::take_message(buffer, broken)) {
      if (!known && (message->type != relay::kKey || message->bytes != key)) return std::nullopt;
      known = true;
      if (message->type == relay::kStart) return request;
      if (message->type == relay::kProgram) request.program = message->bytes;
      if (message->type == relay::kArgument) request.args.push_back(message->bytes);
      const size_t equals = message->bytes.find('=');
      if (message->type == relay::kVariable && equals != std::string::npos &&
          relay::relayed_variable(message->bytes.substr(0, equals)))
        request.variables[message->bytes.substr(0, equals)] = message->bytes.substr(equals + 1);
    }
    if (broken) return std::nullopt;
    const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
    if (got <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<size_t>(got));
  }
}

// This process's environment with the relayed variables; a Windows askpass program is reached
// through the script, which runs it under Wine.
std::vector<std::string> child_environment(const Request& request, const fs::path& askpass) {
  std::map<std::string, std::string> variables = request.variables;
  if (auto program = variables.find("SSH_ASKPASS"); program != variables.end()) {
    variables["PELSOR_RELAY_ASKPASS"] = program->second;
    program->second = askpass.string();
  }
  std::vector<std::string> out;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view item(*entry);
    if (!variables.contains(std::string(item.substr(0, item.find('='))))) out.emplace_back(item);
  }
  for (const auto& [name, value] : variables) out.push_back(name + "=" + value);
  return out;
}

// The real program, in a process group of its own, its three standard streams on pipes.
struct Started {
  pid_t pid = -1;
  int input = -1, output = -1, error = -1;
};

std::optional<Started> start(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> args, env;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  env.push_back(nullptr);
  pid_t pid = -1;
  const int failed = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  for (int fd : {in[0], out[1], err[1]}) ::close(fd);
  if (failed) {
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    return std::nullopt;
  }
  return Started{pid, in[1], out[0], err[0]};
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Ends the program's process group (with a ProxyCommand it started): politely, then for good.
void end_group(pid_t pid) {
  ::kill(-pid, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    ::usleep(20000);
  }
  ::kill(-pid, SIGKILL);
}

// Passes standard input on and output back until the program closes its output, then sends its
// exit code; or, when the stand-in goes away first, ends the program.
void relay_streams(int connection, const Started& child, std::string& buffer) {
  int input = child.input;
  bool output_open = true, error_open = true, connection_open = true;
  char chunk[65536];
  auto pass_input = [&] {
    bool broken = false;
    while (auto message = relay::take_message(buffer, broken)) {
      if (message->type == relay::kInput && input >= 0) write_all(input, message->bytes);
      if (message->type == relay::kInputEnd && input >= 0) {
        ::close(input);
        input = -1;
      }
    }
    return !broken;
  };
  connection_open = pass_input();
  while (connection_open && (output_open || error_open)) {
    pollfd fds[3] = {{connection, POLLIN, 0},
                     {output_open ? child.output : -1, POLLIN, 0},
                     {error_open ? child.error : -1, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) {
      const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
      if (got <= 0)
        connection_open = false;
      else
        buffer.append(chunk, static_cast<size_t>(got));
      connection_open = connection_open && pass_input();
    }
    for (int i : {1, 2}) {
      if (!fds[i].revents) continue;
      const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
      bool& open = i == 1 ? output_open : error_open;
      if (got <= 0)
        open = false;
      else if (!send_all(connection, relay::message(i == 1 ? relay::kOutput : relay::kError, {chunk, size_t(got)})))
        connection_open = false;
    }
  }
  if (input >= 0) ::close(input);
  ::close(child.output);
  ::close(child.error);
  if (!connection_open) {
    // The stand-in was ended: so is the real program.
    end_group(child.pid);
    return;
  }
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  send_all(connection, relay::message(relay::kExit, std::to_string(exit_code(status))));
}

}  // namespace

std::string linux_paths(std::string_view argument, const std::function<fs::path(char)>& drive_root) {
  std::string out;
  size_t at = 0;
  while (at < argument.size()) {
    if (!is_drive_start(argument, at)) {
      out += argument[at++];
      continue;
    }
    const char before = at == 0 ? '\0' : argument[at - 1];
    size_t end = argument.size();
    if (before == ' ' || before == '"') end = std::min(argument.find(before, at), argument.size());
    const char letter = static_cast<char>(argument[at] | 0x20);
    std::string rest(argument.substr(at + 3, end - at - 3));
    for (char& c : rest)
      if (c == '\\') c = '/';
    std::string root = drive_root(letter).string();
    if (!root.ends_with('/')) root += '/';
    out += root + rest;
    at = end;
  }
  return out;
}

fs::path wine_drive_root(char letter) {
  const char* prefix = std::getenv("WINEPREFIX");
  const char* home = std::getenv("HOME");
  const fs::path wine = prefix && *prefix ? fs::path(prefix) : fs::path(home ? home : "/root") / ".wine";
  std::error_code ec;
  fs::path root = fs::weakly_canonical(wine / "dosdevices" / (std::string(1, letter) + ":"), ec);
  return ec ? wine / "dosdevices" / (std::string(1, letter) + ":") : root;
}

SshRelay::SshRelay() {
  std::random_device random;
  for (int i = 0; i < 4; ++i) key_ += std::to_string(random());
  askpass_ = make_temp_dir("pelsor-relay") / "askpass";
  write_text(askpass_,
             "#!/bin/sh\n# Runs the stand-in's Windows askpass program under Wine.\n"
             "exec wine \"$PELSOR_RELAY_ASKPASS\" \"$@\"\n");
  fs::permissions(askpass_, fs::perms::owner_all);
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

SshRelay::~SshRelay() {
  stopping_ = true;
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int connection : connections_) ::shutdown(connection, SHUT_RDWR);
  }
  for (auto& server : servers_) server.join();
  if (listener_ >= 0) ::close(listener_);
  std::error_code ec;
  fs::remove_all(askpass_.parent_path(), ec);
}

void SshRelay::accept_loop() {
  while (!stopping_) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    connections_.push_back(connection);
    servers_.emplace_back([this, connection] { serve(connection); });
  }
}

void SshRelay::serve(int connection) {
  std::string buffer;
  auto request = read_request(connection, key_, buffer);
  std::optional<Started> child;
  if (request && (request->program == "ssh" || request->program == "ssh-keygen")) {
    std::vector<std::string> argv{request->program};
    for (const auto& arg : request->args) argv.push_back(linux_paths(arg, wine_drive_root));
    child = start(argv, child_environment(*request, askpass_));
  }
  if (request && !child) {
    send_all(connection, relay::message(relay::kError, "relay: cannot run " + request->program + "\n"));
    send_all(connection, relay::message(relay::kExit, "127"));
  }
  if (child) {
    ++started_;
    relay_streams(connection, *child, buffer);
  }
  std::lock_guard lock(mutex_);
  std::erase(connections_, connection);
  ::close(connection);
}

}  // namespace pelsor::test
