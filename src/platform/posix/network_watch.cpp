// The Linux sources: a netlink route socket for addresses and default routes, and the gap between
// CLOCK_BOOTTIME and CLOCK_MONOTONIC, which only grows while the PC sleeps (no system bus needed).
#include "platform/network_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/posix/unique_fd.h"

namespace pelsor::platform {

namespace {

// How often the sleep clocks are compared when nothing else wakes the thread: a wake-up is seen
// within this time.
constexpr int kClockCheckMs = 2000;

SleepClocks read_sleep_clocks() {
  auto read = [](clockid_t id) {
    timespec now{};
    ::clock_gettime(id, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  return {read(CLOCK_MONOTONIC), read(CLOCK_BOOTTIME)};
}

// What identifies an address or a default route; a lifetime refresh of the same one (IPv6 router
// advertisements send those every few minutes) changes nothing here.
using NetworkKey = std::string;

template <class T>
void append_bytes(NetworkKey& key, const T& value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

std::string attribute_bytes(const rtattr* attribute) {
  return std::string(static_cast<const char*>(RTA_DATA(attribute)), RTA_PAYLOAD(attribute));
}

// The key of a usable address: global or site scope, past duplicate address detection. Nothing
// for loopback and link-local addresses, which carry no tunnel.
std::optional<NetworkKey> address_key(const nlmsghdr* message) {
  const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(message));
  if (info->ifa_scope >= RT_SCOPE_LINK) return std::nullopt;
  std::uint32_t flags = info->ifa_flags;
  std::string address;
  int length = static_cast<int>(IFA_PAYLOAD(message));
  for (const rtattr* attribute = IFA_RTA(info); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
    if (attribute->rta_type == IFA_FLAGS && RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t))
      std::memcpy(&flags, RTA_DATA(attribute), sizeof(flags));
    else if (attribute->rta_type == IFA_LOCAL || (attribute->rta_type == IFA_ADDRESS && address.empty()))
      address = attribute_bytes(attribute);
  }
  if (flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) return std::nullopt;
  NetworkKey key = "a";
  append_bytes(key, info->ifa_index);
  append_bytes(key, info->ifa_family);
  append_bytes(key, info->ifa_prefixlen);
  return key + address;
}

// The key of a default route of the main table: its interface and gateway.
std::optional<NetworkKey> default_route_key(const nlmsghdr* message) {
  const auto* info = static_cast<const rtmsg*>(NLMSG_DATA(message));
  if (info->rtm_dst_len != 0 || info->rtm_type != RTN_UNICAST) return std::nullopt;
  std::uint32_t table = info->rtm_table;
  std::uint32_t interface = 0;
  std::string gateway;
  int length = static_cast<int>(RTM_PAYLOAD(message));
  for (const rtattr* attribute = RTM_RTA(info); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
    if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) >= sizeof(table))
      std::memcpy(&table, RTA_DATA(attribute), sizeof(table));
    else if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) >= sizeof(interface))
      std::memcpy(&interface, RTA_DATA(attribute), sizeof(interface));
    else if (attribute->rta_type == RTA_GATEWAY)
      gateway = attribute_bytes(attribute);
  }
  if (table != RT_TABLE_MAIN) return std::nullopt;
  NetworkKey key = "r";
  append_bytes(key, info->rtm_family);
  append_bytes(key, interface);
  return key + gateway;
}

class Watcher {
 public:
  Watcher(UniqueFd socket, UniqueFd stop, NetworkHandler handler)
      : socket_(std::move(socket)), stop_(std::move(stop)), handler_(std::move(handler)) {}

  // Learns what is there now; changes are reported from then on.
  void prime() {
    known_.clear();
    for (std::uint16_t request : {RTM_GETADDR, RTM_GETROUTE}) {
      if (!ask_for_dump(request)) continue;
      while (read_messages(false) == Read::more) {
      }
    }
  }

  void run() {
    SleepClocks clocks = read_sleep_clocks();
    for (;;) {
      std::array<pollfd, 2> fds{{{socket_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}}};
      const int ready = ::poll(fds.data(), fds.size(), kClockCheckMs);
      if (ready > 0 && (fds[1].revents & POLLIN)) return;
      const SleepClocks now = read_sleep_clocks();
      if (slept_between(clocks, now)) handler_(NetworkEvent::resumed);
      clocks = now;
      if (ready > 0 && (fds[0].revents & POLLIN)) {
        while (read_messages(true) == Read::more) {
        }
      }
    }
  }

 private:
  enum class Read : std::uint8_t { more, done };

  bool ask_for_dump(std::uint16_t type) {
    struct {
      nlmsghdr header;
      rtgenmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = ++sequence_;
    request.body.rtgen_family = AF_UNSPEC;
    return retry_on_interrupt([&] { return ::send(socket_.get(), &request, request.header.nlmsg_len, 0); }) >= 0;
  }

  // Reads one batch of messages. While priming it waits, and gives Read::done once the dump has
  // ended; while watching it does not wait, and gives Read::done once nothing is left.
  Read read_messages(bool report) {
    alignas(nlmsghdr) std::array<char, std::size_t{32} * 1024> buffer;
    const ssize_t got = retry_on_interrupt(
        [&] { return ::recv(socket_.get(), buffer.data(), buffer.size(), report ? MSG_DONTWAIT : 0); });
    if (got < 0) {
      if (report && errno == ENOBUFS) {
        // The kernel dropped messages: learn the state again and say that something changed.
        prime();
        handler_(NetworkEvent::changed);
      }
      return Read::done;
    }
    bool changed = false;
    bool ended = false;
    int length = static_cast<int>(got);
    for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
      if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
        ended = true;
        break;
      }
      changed |= apply(message);
    }
    if (!report) return ended ? Read::done : Read::more;
    if (changed) handler_(NetworkEvent::changed);
    return Read::more;
  }

  // Updates the known addresses and routes; true when the set changed.
  bool apply(const nlmsghdr* message) {
    std::optional<NetworkKey> key;
    bool added = false;
    switch (message->nlmsg_type) {
      case RTM_NEWADDR: added = true; [[fallthrough]];
      case RTM_DELADDR: key = address_key(message); break;
      case RTM_NEWROUTE: added = true; [[fallthrough]];
      case RTM_DELROUTE: key = default_route_key(message); break;
      default: return false;
    }
    if (!key) return false;
    return added ? known_.insert(*key).second : known_.erase(*key) > 0;
  }

  UniqueFd socket_;
  UniqueFd stop_;
  NetworkHandler handler_;
  std::set<NetworkKey> known_;
  std::uint32_t sequence_ = 0;
};

}  // namespace

struct NetworkWatch {
  UniqueFd stop;  // written to end the thread
  std::thread thread;
};

void NetworkWatchStop::operator()(NetworkWatch* watch) const {
  const std::uint64_t one = 1;
  (void)retry_on_interrupt([&] { return ::write(watch->stop.get(), &one, sizeof(one)); });
  if (watch->thread.joinable()) watch->thread.join();
  delete watch;
}

std::expected<NetworkWatchHandle, OsError> watch_network(NetworkHandler handler) {
  UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!socket.valid()) return std::unexpected(last_os_error());
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    return std::unexpected(last_os_error());
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
  if (!stop.valid()) return std::unexpected(last_os_error());
  UniqueFd stop_reader(::dup(stop.get()));
  if (!stop_reader.valid()) return std::unexpected(last_os_error());

  auto watcher = std::make_unique<Watcher>(std::move(socket), std::move(stop_reader), std::move(handler));
  watcher->prime();  // here, so that a change right after the return is already reported
  NetworkWatchHandle watch(new NetworkWatch{std::move(stop), {}});
  watch->thread = std::thread([watcher = std::move(watcher)] { watcher->run(); });
  return watch;
}

}  // namespace pelsor::platform
