// The few messages between the tests' stand-in ssh.exe (a Windows program under Wine) and the
// relay on Linux that runs the real OpenSSH programs for it. Each message is one byte of type,
// four bytes of length (big-endian) and the bytes themselves. Both sides include this header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelsor::relay {

// From the stand-in: first the relay's key (the relay runs programs only for those who know it),
// then the program ("ssh" or "ssh-keygen"), each argument in order (UTF-8), each
// relayed variable as NAME=value, then start; afterwards its standard input and the end of it.
constexpr char kKey = 'K';
constexpr char kProgram = 'P';
constexpr char kArgument = 'A';
constexpr char kVariable = 'E';
constexpr char kStart = 'S';
constexpr char kInput = 'I';
constexpr char kInputEnd = 'i';
// From the relay: standard output, standard error, and last the exit code in decimal.
constexpr char kOutput = 'O';
constexpr char kError = 'R';
constexpr char kExit = 'X';

// PELSOR_SSH_RELAY, as the relay gives it to the programs it serves: "<port> <key>".
struct Address {
  int port = 0;
  std::string key;
};

inline std::optional<Address> parse_address(std::string_view text) {
  const size_t space = text.find(' ');
  if (space == std::string_view::npos || space == 0 || space + 1 == text.size()) return std::nullopt;
  int port = 0;
  for (char c : text.substr(0, space)) {
    if (c < '0' || c > '9' || port > 65535) return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  return Address{port, std::string(text.substr(space + 1))};
}

// No message is larger; a length above it means the other side is not speaking this protocol.
constexpr std::uint32_t kMaxMessage = 16u << 20;

// The environment variables the client reads for its password prompt, and ours that answer it.
inline bool relayed_variable(std::string_view name) {
  return name == "SSH_ASKPASS" || name == "SSH_ASKPASS_REQUIRE" || name == "DISPLAY" ||
         name.starts_with("PELSOR_ASKPASS");
}

inline std::string message(char type, std::string_view bytes) {
  const auto size = static_cast<std::uint32_t>(bytes.size());
  std::string out{type, static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                  static_cast<char>(size)};
  out.append(bytes);
  return out;
}

struct Message {
  char type = 0;
  std::string bytes;
};

// Takes the first whole message off the front of `buffer`: nothing while it is incomplete.
// `broken` is set when the length is beyond kMaxMessage.
inline std::optional<Message> take_message(std::string& buffer, bool& broken) {
  if (buffer.size() < 5) return std::nullopt;
  std::uint32_t size = 0;
  for (int i = 1; i <= 4; ++i) size = (size << 8) | static_cast<unsigned char>(buffer[i]);
  if (size > kMaxMessage) {
    broken = true;
    return std::nullopt;
  }
  if (buffer.size() < 5 + size) return std::nullopt;
  Message out{buffer[0], buffer.substr(5, size)};
  buffer.erase(0, 5 + size);
  return out;
}

}  // namespace pelsor::relay
