#include "platform/local_server.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace pelsor::platform {

namespace {

constexpr std::size_t kReadChunk = 1024;

// Counts the connections being served, so the server can wait for them before it returns.
struct Pending {
  std::mutex mutex;
  std::condition_variable done;
  int running = 0;

  void enter() {
    std::lock_guard lock(mutex);
    ++running;
  }
  void leave() {
    std::lock_guard lock(mutex);
    if (--running == 0) done.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(mutex);
    done.wait(lock, [this] { return running == 0; });
  }
};

bool peer_allowed(const LocalSocket& connection, const LocalServerHooks& hooks) {
  auto peer = check_peer(connection);
  if (peer.trusted) return true;
  if (hooks.log) hooks.log("거부: 다른 사용자의 연결이다 (" + peer.who + ")");
  return false;
}

void serve_one(LocalSocket connection, const LocalServerHooks& hooks) {
  if (!peer_allowed(connection, hooks)) return;
  (void)set_receive_timeout(connection, hooks.receive_deadline);
  hooks.serve(std::move(connection));
}

void start_connection(LocalSocket connection, const LocalServerHooks& hooks, const std::shared_ptr<Pending>& pending) {
  pending->enter();
  auto shared = std::make_shared<LocalSocket>(std::move(connection));
  try {
    std::thread([shared, &hooks, pending] {
      serve_one(std::move(*shared), hooks);
      pending->leave();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: serve it here rather than not at all.
    serve_one(std::move(*shared), hooks);
    pending->leave();
  }
}

}  // namespace

std::optional<LocalError> serve_local_connections(const LocalSocket& listener, const LocalServerHooks& hooks,
                                                  const std::stop_token& stop) {
  auto pending = std::make_shared<Pending>();
  std::optional<LocalError> error;
  {
    std::stop_callback wake(stop, [&] { wake_listener(listener); });
    for (;;) {
      auto connection = accept_local(listener);
      if (stop.stop_requested()) break;
      if (!connection) {
        error = connection.error();
        break;
      }
      start_connection(std::move(*connection), hooks, pending);
    }
  }
  pending->wait_all();
  return error;
}

std::string receive_line(const LocalSocket& connection, std::size_t limit) {
  std::string bytes;
  while (bytes.size() <= limit && bytes.find('\n') == std::string::npos) {
    auto chunk = receive_some(connection, kReadChunk);
    if (!chunk || chunk->empty()) break;
    bytes += *chunk;
  }
  return bytes;
}

}  // namespace pelsor::platform
