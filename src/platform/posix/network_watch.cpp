// The Linux sources: a netlink route socket for addresses and routes, and the gap between
// CLOCK_BOOTTIME and CLOCK_MONOTONIC, which only grows while the PC sleeps (no system bus needed).
#include "platform/network_watch.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <netinet/in.h>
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

// What identifies an address or a route; a lifetime refresh of the same one (IPv6 router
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
  if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return std::nullopt;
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

// The key of a unicast route of any table but the kernel's local one (a VPN may route through a
// table of its own): its table, destination, interface and gateway. Any of them may move the
// tunnel's path; whether it did is for the route lookup to tell.
std::optional<NetworkKey> route_key(const nlmsghdr* message) {
  if (message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return std::nullopt;
  const auto* info = static_cast<const rtmsg*>(NLMSG_DATA(message));
  if (info->rtm_type != RTN_UNICAST) return std::nullopt;
  std::uint32_t table = info->rtm_table;
  std::uint32_t interface = 0;
  std::string gateway, destination;
  int length = static_cast<int>(RTM_PAYLOAD(message));
  for (const rtattr* attribute = RTM_RTA(info); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
    if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) >= sizeof(table))
      std::memcpy(&table, RTA_DATA(attribute), sizeof(table));
    else if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) >= sizeof(interface))
      std::memcpy(&interface, RTA_DATA(attribute), sizeof(interface));
    else if (attribute->rta_type == RTA_GATEWAY)
      gateway = attribute_bytes(attribute);
    else if (attribute->rta_type == RTA_DST)
      destination = attribute_bytes(attribute);
  }
  if (table == RT_TABLE_LOCAL) return std::nullopt;
  NetworkKey key = "r";
  append_bytes(key, info->rtm_family);
  append_bytes(key, table);
  append_bytes(key, info->rtm_dst_len);
  append_bytes(key, interface);
  append_bytes(key, static_cast<std::uint32_t>(destination.size()));
  return key + destination + gateway;
}

class Watcher {
 public:
  Watcher(UniqueFd socket, UniqueFd stop, NetworkHandler handler)
      : socket_(std::move(socket)), stop_(std::move(stop)), handler_(std::move(handler)) {}

  // Learns what is there now; changes are reported from then on. A dump the kernel ends with an
  // error is asked for again (a few times: it fails while the tables change under it).
  void prime() {
    known_.clear();
    for (std::uint16_t request : {RTM_GETADDR, RTM_GETROUTE}) {
      for (int attempt = 0; attempt < 3; ++attempt) {
        if (!ask_for_dump(request)) break;
        Read read = Read::more;
        while ((read = read_messages(false)) == Read::more) {
        }
        if (read == Read::done) break;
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
  enum class Read : std::uint8_t { more, done, failed };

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
  // ended (Read::failed when it ended in an error); while watching it does not wait, and gives
  // Read::done once nothing is left. Only the kernel's messages count: another process of this
  // machine may send to our socket too.
  Read read_messages(bool report) {
    alignas(nlmsghdr) std::array<char, std::size_t{32} * 1024> buffer;
    sockaddr_nl sender{};
    socklen_t sender_size = sizeof(sender);
    const ssize_t got = retry_on_interrupt([&] {
      sender_size = sizeof(sender);
      return ::recvfrom(socket_.get(), buffer.data(), buffer.size(), report ? MSG_DONTWAIT : 0,
                        reinterpret_cast<sockaddr*>(&sender), &sender_size);
    });
    if (got < 0) {
      if (report && errno == ENOBUFS) {
        // The kernel dropped messages: learn the state again and say that something changed.
        prime();
        handler_(NetworkEvent::changed);
      }
      return Read::done;
    }
    if (sender_size != sizeof(sender) || sender.nl_family != AF_NETLINK || sender.nl_pid != 0) return Read::more;
    bool changed = false;
    Read ended = Read::more;
    int length = static_cast<int>(got);
    for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
      if (message->nlmsg_type == NLMSG_DONE) {
        ended = Read::done;
        break;
      }
      if (message->nlmsg_type == NLMSG_ERROR) {
        ended = Read::failed;
        break;
      }
      changed |= apply(message);
    }
    if (!report) return ended;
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
      case RTM_DELROUTE: key = route_key(message); break;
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

// The text form of an address given as bytes of a family.
std::string address_text(int family, const void* bytes) {
  char text[INET6_ADDRSTRLEN] = {};
  return ::inet_ntop(family, bytes, text, sizeof(text)) ? std::string(text) : std::string();
}

struct BinaryAddress {
  int family = AF_UNSPEC;
  std::array<unsigned char, 16> bytes{};
  std::size_t size = 0;
};

std::optional<BinaryAddress> parse_address(const std::string& text) {
  BinaryAddress address;
  if (::inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET;
    address.size = 4;
  } else if (::inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET6;
    address.size = 16;
  } else {
    return std::nullopt;
  }
  return address;
}

// Reads the kernel's answer to the route request with this sequence number.
std::expected<RoutePath, OsError> read_route_reply(int socket, std::uint32_t sequence, int family) {
  alignas(nlmsghdr) std::array<char, 8192> buffer;
  for (;;) {
    sockaddr_nl sender{};
    socklen_t sender_size = sizeof(sender);
    const ssize_t got = retry_on_interrupt([&] {
      sender_size = sizeof(sender);
      return ::recvfrom(socket, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender), &sender_size);
    });
    if (got < 0) return std::unexpected(last_os_error());
    if (sender_size != sizeof(sender) || sender.nl_pid != 0) continue;
    int length = static_cast<int>(got);
    for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
      if (message->nlmsg_seq != sequence) continue;
      if (message->nlmsg_type == NLMSG_ERROR) {
        if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return std::unexpected(os_error(EPROTO));
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
        return std::unexpected(os_error(error->error ? -error->error : EPROTO));
      }
      if (message->nlmsg_type != RTM_NEWROUTE || message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) continue;
      RoutePath path;
      const auto* info = static_cast<const rtmsg*>(NLMSG_DATA(message));
      int attributes = static_cast<int>(RTM_PAYLOAD(message));
      const std::size_t size = family == AF_INET ? 4 : 16;
      for (const rtattr* attribute = RTM_RTA(info); RTA_OK(attribute, attributes);
           attribute = RTA_NEXT(attribute, attributes)) {
        const bool is_address = RTA_PAYLOAD(attribute) == size;
        if (attribute->rta_type == RTA_PREFSRC && is_address)
          path.source = address_text(family, RTA_DATA(attribute));
        else if (attribute->rta_type == RTA_GATEWAY && is_address)
          path.gateway = address_text(family, RTA_DATA(attribute));
        else if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) >= sizeof(path.interface_index))
          std::memcpy(&path.interface_index, RTA_DATA(attribute), sizeof(path.interface_index));
      }
      return path;
    }
  }
}

}  // namespace

std::expected<RoutePath, OsError> route_to(const std::string& address) {
  const auto target = parse_address(address);
  if (!target) return std::unexpected(os_error(EINVAL));
  UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!socket.valid()) return std::unexpected(last_os_error());
  struct {
    nlmsghdr header;
    rtmsg body;
    std::array<char, RTA_SPACE(16)> attributes;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg)) + RTA_LENGTH(static_cast<unsigned>(target->size));
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.body.rtm_family = static_cast<unsigned char>(target->family);
  request.body.rtm_dst_len = static_cast<unsigned char>(target->size * 8);
  auto* destination = reinterpret_cast<rtattr*>(request.attributes.data());
  destination->rta_type = RTA_DST;
  destination->rta_len = static_cast<unsigned short>(RTA_LENGTH(target->size));
  std::memcpy(RTA_DATA(destination), target->bytes.data(), target->size);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (retry_on_interrupt([&] {
        return ::sendto(socket.get(), &request, request.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
                        sizeof(kernel));
      }) < 0)
    return std::unexpected(last_os_error());
  return read_route_reply(socket.get(), request.header.nlmsg_seq, target->family);
}

bool is_own_address(const std::string& address) {
  const auto parsed = parse_address(address);
  if (!parsed) return false;
  // Binding to an address succeeds only where this PC has it.
  UniqueFd socket(::socket(parsed->family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return false;
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (parsed->family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    std::memcpy(&in->sin_addr, parsed->bytes.data(), 4);
    size = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    std::memcpy(&in6->sin6_addr, parsed->bytes.data(), 16);
    size = sizeof(sockaddr_in6);
  }
  return ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&storage), size) == 0;
}

std::expected<std::string, OsError> first_address(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); status != 0)
    return std::unexpected(OsError{status, std::string(::gai_strerror(status))});
  std::string text;
  for (const addrinfo* item = found; item && text.empty(); item = item->ai_next) {
    if (item->ai_family == AF_INET)
      text = address_text(AF_INET, &reinterpret_cast<const sockaddr_in*>(item->ai_addr)->sin_addr);
    else if (item->ai_family == AF_INET6)
      text = address_text(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(item->ai_addr)->sin6_addr);
  }
  ::freeaddrinfo(found);
  if (text.empty()) return std::unexpected(os_error(EADDRNOTAVAIL));
  return text;
}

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
