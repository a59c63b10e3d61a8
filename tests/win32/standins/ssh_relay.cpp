// Stand-in for Windows' OpenSSH client ssh.exe, and, built a second time, for ssh-keygen.exe.
// Wine cannot start a Linux program, so the tests' real OpenSSH cannot run from the Windows
// build. This program sends its exact arguments (UTF-8), the variables the client reads for the
// password prompt and its standard input over loopback TCP to the relay of the tests on Linux
// (its port and key in PELSOR_SSH_RELAY), which runs the real program against the test sshd and sends back
// its standard output, standard error and exit code. When this process is ended, the connection
// closes and the relay ends the real program too. Never shipped.
//
// Paths: Wine shows the Linux root as drive Z:, so the relay reads "Z:\tmp\key" as /tmp/key
// (other drives through the Wine prefix's drive links); the tests keep their files under /tmp.
#include <winsock2.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/env.h"
#include "platform/win32/win.h"
#include "relay_frames.h"
#include "standin.h"

namespace {

namespace relay = pelsor::relay;

int fail(const char* text) {
  std::fprintf(stderr, "%s stand-in: %s\n", PELSOR_RELAY_PROGRAM, text);
  return 255;
}

bool send_all(SOCKET socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const int sent = ::send(socket, bytes.data(), static_cast<int>(bytes.size()), 0);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void write_all(DWORD which, std::string_view bytes) {
  HANDLE out = ::GetStdHandle(which);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

// The relayed variables of this process's environment, as NAME=value.
std::string variables() {
  std::string out;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; entry && *entry; entry += std::wcslen(entry) + 1) {
    const std::string item = pelsor::platform::from_wide(entry);
    const size_t equals = item.find('=', 1);
    if (equals != std::string::npos && relay::relayed_variable(item.substr(0, equals)))
      out += relay::message(relay::kVariable, item);
  }
  if (block) ::FreeEnvironmentStringsW(block);
  return out;
}

// Standard input, as it comes, then its end.
void forward_input(SOCKET socket) {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  char buffer[65536];
  DWORD got = 0;
  while (in && in != INVALID_HANDLE_VALUE && ::ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0)
    if (!send_all(socket, relay::message(relay::kInput, std::string_view(buffer, got)))) return;
  send_all(socket, relay::message(relay::kInputEnd, {}));
}

}  // namespace

int main() {
  pelsor::standin::record_command_line();
  const auto given = pelsor::platform::env_var("PELSOR_SSH_RELAY");
  const auto relay_address = given ? relay::parse_address(*given) : std::nullopt;
  if (!relay_address) return fail("PELSOR_SSH_RELAY does not name the relay (\"<port> <key>\")");
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return fail("no sockets");
  SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(static_cast<u_short>(relay_address->port));
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (socket == INVALID_SOCKET || ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return fail("the relay does not answer");

  std::string start = relay::message(relay::kKey, relay_address->key);
  start += relay::message(relay::kProgram, PELSOR_RELAY_PROGRAM);
  for (const std::string& argument : pelsor::standin::arguments()) start += relay::message(relay::kArgument, argument);
  start += variables() + relay::message(relay::kStart, {});
  if (!send_all(socket, start)) return fail("the relay closed the connection");
  std::thread(forward_input, socket).detach();

  std::string buffer;
  char chunk[65536];
  for (;;) {
    bool broken = false;
    while (auto message = relay::take_message(buffer, broken)) {
      if (message->type == relay::kOutput) write_all(STD_OUTPUT_HANDLE, message->bytes);
      if (message->type == relay::kError) write_all(STD_ERROR_HANDLE, message->bytes);
      if (message->type == relay::kExit) ::ExitProcess(static_cast<UINT>(std::atoi(message->bytes.c_str())));
    }
    if (broken) return fail("the relay sent something unreadable");
    const int got = ::recv(socket, chunk, sizeof chunk, 0);
    if (got <= 0) return fail("the relay closed the connection");
    buffer.append(chunk, static_cast<size_t>(got));
  }
}
