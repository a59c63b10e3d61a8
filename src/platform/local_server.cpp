#include "platform/local_server.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace pelsor::platform {

namespace {

constexpr std::size_t kReadChunk = std::size_t{64} * 1024;
// After a failed accept: the first wait, and the longest one a run of failures grows to.
constexpr std::chrono::milliseconds kFirstPause{50};
constexpr std::chrono::milliseconds kLongestPause{1000};
// How long a refused client may take to read the busy reply (Windows waits for that at close).
constexpr std::chrono::milliseconds kBusyReplyDeadline{1000};

// Counts the connections being served: the cap on them, and the wait for them before the server
// returns.
struct Pending {
  std::mutex mutex;
  std::condition_variable done;
  int running = 0;

  bool try_enter() {
    std::lock_guard lock(mutex);
    if (running >= kMaxConnections) return false;
    ++running;
    return true;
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

// A run of failed accepts: logged at its first failure and at its end, not at every try, so a
// lasting shortage of descriptors does not fill the log. The line at the end names the failure
// again: without a descriptor to spare, the first line may never have reached the log file.
struct FailedAccepts {
  int count = 0;
  std::string what;
  std::chrono::milliseconds pause = kFirstPause;
};

void log_line(const LocalServerHooks& hooks, const std::string& line) {
  if (hooks.log) hooks.log(line);
}

bool peer_allowed(const LocalSocket& connection, const LocalServerHooks& hooks) {
  auto peer = check_peer(connection);
  if (peer.trusted) return true;
  log_line(hooks, "거부: 다른 사용자의 연결이다 (" + peer.who + ")");
  return false;
}

void serve_one(LocalSocket connection, const LocalServerHooks& hooks) {
  // Set before anything else, so no step of this connection waits on its client for longer.
  (void)set_deadline(connection, hooks.receive_deadline);
  if (!peer_allowed(connection, hooks)) return;
  hooks.serve(std::move(connection));
}

// Answers a client that comes while every place is taken, on the accepting thread: the reply is
// short and goes into the socket's buffer, and the client has a moment to read it.
void refuse_busy(LocalSocket connection, const LocalServerHooks& hooks, bool& busy_logged) {
  (void)set_deadline(connection, kBusyReplyDeadline);
  if (!peer_allowed(connection, hooks)) return;
  if (!busy_logged)
    log_line(hooks, "거부: 동시 연결이 " + std::to_string(kMaxConnections) + "개를 넘었다 (자리가 날 때까지 거절한다)");
  busy_logged = true;
  if (!hooks.busy_reply.empty()) (void)send_once(connection, hooks.busy_reply);
}

void start_connection(LocalSocket connection, const LocalServerHooks& hooks, const std::shared_ptr<Pending>& pending) {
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

std::string accept_failure(const LocalError& error) {
  const char* what = error.step == LocalStep::wait ? "연결을 받지 못했다" : "다음 파이프 인스턴스를 만들지 못했다";
  return std::string(what) + ": " + error.text;
}

}  // namespace

void serve_local_connections(const LocalSocket& listener, const LocalServerHooks& hooks, const std::stop_token& stop) {
  auto pending = std::make_shared<Pending>();
  {
    std::stop_callback wake(stop, [&] { wake_listener(listener); });
    FailedAccepts failed;
    bool busy_logged = false;
    while (!stop.stop_requested()) {
      auto connection = accept_local(listener);
      if (stop.stop_requested()) break;
      if (!connection) {
        if (failed.count++ == 0) {
          failed.what = accept_failure(connection.error());
          log_line(hooks, failed.what + " (잠시 뒤 다시 받는다)");
        }
        wait_unless_stopped(failed.pause, stop);
        failed.pause = std::min(failed.pause * 2, kLongestPause);
        continue;
      }
      if (failed.count > 0)
        log_line(hooks,
                 "연결을 다시 받는다 (" + std::to_string(failed.count) + "번 실패 뒤, 처음: " + failed.what + ")");
      failed = {};
      if (!pending->try_enter()) {
        refuse_busy(std::move(*connection), hooks, busy_logged);
        continue;
      }
      busy_logged = false;
      start_connection(std::move(*connection), hooks, pending);
    }
  }
  pending->wait_all();
}

std::string receive_line(const LocalSocket& connection, std::size_t limit) {
  std::string bytes;
  while (bytes.size() <= limit) {
    // Only the new bytes are searched: a request of megabytes is read in time linear in its size.
    auto chunk = receive_some(connection, std::min(kReadChunk, limit + 1 - bytes.size()));
    if (!chunk || chunk->empty()) break;
    bytes += *chunk;
    if (chunk->find('\n') != std::string::npos) break;
  }
  return bytes;
}

void wait_unless_stopped(std::chrono::milliseconds length, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, length, [] { return false; });
}

}  // namespace pelsor::platform
