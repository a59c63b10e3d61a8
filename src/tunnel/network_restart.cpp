#include "tunnel/network_restart.h"

#include "store/activity_log.h"

namespace pelsor {

void RestartDebounce::note(platform::NetworkEvent event, Clock::time_point now) {
  woke_ = woke_ || event == platform::NetworkEvent::resumed;
  due_ = now + quiet_;
}

std::optional<std::string> RestartDebounce::take_due(Clock::time_point now) {
  if (!due_ || now < *due_) return std::nullopt;
  const bool woke = woke_;
  due_.reset();
  woke_ = false;
  return woke ? "절전에서 깨어남" : "네트워크가 바뀜";
}

NetworkRestart::NetworkRestart(std::shared_ptr<TunnelState> tunnel, const NetworkWatcher& watch,
                               RestartDebounce::Clock::duration quiet)
    : tunnel_(std::move(tunnel)), debounce_(quiet) {
  thread_ = std::thread([this] { run(); });
  auto watching = watch([this](platform::NetworkEvent event) { report(event); });
  if (watching)
    watch_ = std::move(*watching);
  else
    ActivityLog::append(ActivityFile::tunnel, "네트워크 변화 감시를 시작하지 못했다: " + watching.error().text);
}

NetworkRestart::~NetworkRestart() {
  watch_.reset();  // no event arrives after this
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void NetworkRestart::report(platform::NetworkEvent event) {
  {
    std::lock_guard lock(mutex_);
    debounce_.note(event, RestartDebounce::Clock::now());
  }
  wake_.notify_all();
}

void NetworkRestart::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (auto due = debounce_.due())
      wake_.wait_until(lock, *due);
    else
      wake_.wait(lock);
    if (auto reason = debounce_.take_due(RestartDebounce::Clock::now())) {
      lock.unlock();
      restart_tunnel_now(tunnel_, *reason);
      lock.lock();
    }
  }
}

}  // namespace pelsor
