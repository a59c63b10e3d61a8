// The client side of a local socket, as the agent talks to the desktop run pipe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace pelsor::test {

// A connected descriptor, or -1 when nobody accepts at the path. `wait` false: also -1 at once
// when the server's queue of waiting connections is full, and the descriptor does not block.
int connect_local(const std::filesystem::path& socket_path, bool wait = true);

// Everything the other side sends until it closes.
std::string read_to_end(int fd);

// Connects, sends the bytes, ends the sending side and returns the whole reply;
// "<no connection>" when the connection fails.
std::string ask_local(const std::filesystem::path& socket_path, std::string_view request);

// Leaves a socket file at the path that nobody listens at, as a crashed server leaves it.
bool leave_stale_socket(const std::filesystem::path& socket_path);

// ask_local from a child process that runs as the given user (file-system access stays ours, so
// the private folder is reachable): what another user of the machine would be answered. Needs
// root; "<child failed>" when the child could not become that user or connect.
std::string ask_local_as(std::uint32_t uid, const std::filesystem::path& socket_path, std::string_view request);

}  // namespace pelsor::test
