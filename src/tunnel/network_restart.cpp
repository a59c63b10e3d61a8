#include "tunnel/network_restart.h"

#include "store/activity_log.h"

namespace pelsor {

void RestartDebounce::note(platform::NetworkEvent event, Clock::time_point now) {
  woke_ = woke_ || event == platform::NetworkEvent::resumed;
  due_ = now + quiet_;
}

std::optional<platform::NetworkEvent> RestartDebounce::take_due(Clock::time_point now) {
  if (!due_ || now < *due_) return std::nullopt;
  const bool woke = woke_;
  due_.reset();
  woke_ = false;
  return woke ? platform::NetworkEvent::resumed : platform::NetworkEvent::changed;
}

std::string route_text(const std::optional<platform::RoutePath>& route) {
  if (!route) return "경로 없음";
  std::string text = (route->source.empty() ? "출발 주소 없음" : route->source) + ", 인터페이스 " +
                     std::to_string(route->interface_index);
  if (!route->gateway.empty()) text += ", 게이트웨이 " + route->gateway;
  return text;
}

std::optional<TunnelPath> running_path(TunnelState& tunnel) {
  std::lock_guard lock(tunnel.mutex);
  if (!tunnel.active_config || !tunnel.ssh_started) return std::nullopt;
  return tunnel.path;
}

std::optional<std::string> tunnel_path_change(TunnelState& tunnel) {
  TunnelPath path;
  RouteSource routes;
  {
    std::lock_guard lock(tunnel.mutex);
    if (!tunnel.active_config) return std::nullopt;
    if (!tunnel.ssh_started) return std::string("네트워크가 바뀜");
    if (!tunnel.path) return std::nullopt;
    path = *tunnel.path;
    routes = tunnel.routes;
  }
  if (path.route && !path.route->source.empty() && !routes.is_own_address(path.route->source))
    return "이 PC 의 주소 " + path.route->source + " 가 없어짐";
  auto now = routes.route_to(path.server);
  std::optional<platform::RoutePath> route_now;
  if (now) route_now = std::move(*now);
  if (route_now == path.route) return std::nullopt;
  return "서버 " + path.server + " 로 가는 경로가 바뀜 (" + route_text(path.route) + " → " + route_text(route_now) +
         ")";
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
    if (auto event = debounce_.take_due(RestartDebounce::Clock::now())) {
      lock.unlock();
      // A wake-up always restarts: the old connection may be dead whatever the routes say.
      auto why = *event == platform::NetworkEvent::resumed ? std::optional<std::string>("절전에서 깨어남")
                                                           : tunnel_path_change(*tunnel_);
      if (why) {
        restart_tunnel_now(tunnel_, *why);
      } else if (auto path = running_path(*tunnel_)) {
        ActivityLog::append(ActivityFile::tunnel,
                            "네트워크가 바뀜: 서버 " + path->server + " 로 가는 경로는 그대로라 연결을 유지합니다");
      }
      lock.lock();
    }
  }
}

}  // namespace pelsor
