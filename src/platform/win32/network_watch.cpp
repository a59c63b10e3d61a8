// The Windows sources: the IP helper's notifications of interface and address changes. A wake-up
// arrives as WM_POWERBROADCAST in the manager's message window, which reports it itself.
#include <winsock2.h>
#include <windows.h>

// The IP helper's change notifications are declared only after the IPv6 address types.
#include <ws2ipdef.h>

#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/network_watch.h"

namespace pelsor::platform {

struct NetworkWatch {
  NetworkHandler handler;
  HANDLE interfaces = nullptr;
  HANDLE addresses = nullptr;
};

namespace {

// Loopback and link-local addresses carry no tunnel; they come and go with every interface.
bool carries_traffic(const SOCKADDR_INET& address) {
  if (address.si_family == AF_INET) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address.Ipv4.sin_addr);
    return bytes[0] != 127 && !(bytes[0] == 169 && bytes[1] == 254);
  }
  const auto* bytes = address.Ipv6.sin6_addr.s6_addr;
  static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const bool loopback = std::memcmp(bytes, kLoopback, sizeof(kLoopback)) == 0;
  return !loopback && !(bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80);
}

void CALLBACK interface_changed(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE type) {
  if (type != MibInitialNotification) static_cast<NetworkWatch*>(context)->handler(NetworkEvent::changed);
}

void CALLBACK address_changed(PVOID context, PMIB_UNICASTIPADDRESS_ROW row, MIB_NOTIFICATION_TYPE type) {
  if (type == MibInitialNotification || (row && !carries_traffic(row->Address))) return;
  static_cast<NetworkWatch*>(context)->handler(NetworkEvent::changed);
}

// Winsock, started once for the address calls below and never stopped: the program ends first.
bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

std::string address_text(const SOCKADDR_INET& address) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* bytes = address.si_family == AF_INET ? static_cast<const void*>(&address.Ipv4.sin_addr)
                                                   : static_cast<const void*>(&address.Ipv6.sin6_addr);
  return ::inet_ntop(address.si_family, bytes, text, sizeof(text)) ? std::string(text) : std::string();
}

bool is_unspecified(const SOCKADDR_INET& address) {
  if (address.si_family == AF_INET) return address.Ipv4.sin_addr.s_addr == 0;
  if (address.si_family != AF_INET6) return true;
  static constexpr unsigned char kZero[16] = {};
  return std::memcmp(address.Ipv6.sin6_addr.s6_addr, kZero, sizeof(kZero)) == 0;
}

std::optional<SOCKADDR_INET> parse_address(const std::string& text) {
  SOCKADDR_INET address{};
  if (::inet_pton(AF_INET, text.c_str(), &address.Ipv4.sin_addr) == 1) {
    address.si_family = AF_INET;
  } else if (::inet_pton(AF_INET6, text.c_str(), &address.Ipv6.sin6_addr) == 1) {
    address.si_family = AF_INET6;
  } else {
    return std::nullopt;
  }
  return address;
}

}  // namespace

std::expected<RoutePath, OsError> route_to(const std::string& address) {
  if (!winsock_ready()) return std::unexpected(os_error(WSANOTINITIALISED));
  const auto destination = parse_address(address);
  if (!destination) return std::unexpected(os_error(ERROR_INVALID_PARAMETER));
  MIB_IPFORWARD_ROW2 row{};
  SOCKADDR_INET source{};
  if (DWORD status = ::GetBestRoute2(nullptr, 0, nullptr, &*destination, 0, &row, &source); status != NO_ERROR)
    return std::unexpected(os_error(static_cast<int>(status)));
  RoutePath path;
  path.source = address_text(source);
  path.interface_index = row.InterfaceIndex;
  if (!is_unspecified(row.NextHop)) path.gateway = address_text(row.NextHop);
  return path;
}

bool is_own_address(const std::string& address) {
  const auto parsed = parse_address(address);
  if (!parsed) return false;
  // The system's own list of this PC's unicast addresses.
  PMIB_UNICASTIPADDRESS_TABLE table = nullptr;
  if (::GetUnicastIpAddressTable(parsed->si_family, &table) != NO_ERROR) return false;
  bool found = false;
  for (ULONG i = 0; i < table->NumEntries && !found; ++i)
    found = address_text(table->Table[i].Address) == address_text(*parsed);
  ::FreeMibTable(table);
  return found;
}

std::expected<std::string, OsError> first_address(const std::string& host) {
  if (!winsock_ready()) return std::unexpected(os_error(WSANOTINITIALISED));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); status != 0)
    return std::unexpected(os_error(status));
  std::string text;
  for (const addrinfo* item = found; item && text.empty(); item = item->ai_next) {
    if (item->ai_family != AF_INET && item->ai_family != AF_INET6) continue;
    SOCKADDR_INET address{};
    std::memcpy(&address, item->ai_addr, std::min(sizeof(address), static_cast<std::size_t>(item->ai_addrlen)));
    text = address_text(address);
  }
  ::freeaddrinfo(found);
  if (text.empty()) return std::unexpected(os_error(WSAHOST_NOT_FOUND));
  return text;
}

void NetworkWatchStop::operator()(NetworkWatch* watch) const {
  // Each cancel waits for a callback that is running, so none follows.
  if (watch->interfaces) CancelMibChangeNotify2(watch->interfaces);
  if (watch->addresses) CancelMibChangeNotify2(watch->addresses);
  delete watch;
}

std::expected<NetworkWatchHandle, OsError> watch_network(NetworkHandler handler) {
  NetworkWatchHandle watch(new NetworkWatch{std::move(handler)});
  if (DWORD status = NotifyIpInterfaceChange(AF_UNSPEC, interface_changed, watch.get(), FALSE, &watch->interfaces);
      status != NO_ERROR)
    return std::unexpected(os_error(static_cast<int>(status)));
  if (DWORD status = NotifyUnicastIpAddressChange(AF_UNSPEC, address_changed, watch.get(), FALSE, &watch->addresses);
      status != NO_ERROR)
    return std::unexpected(os_error(static_cast<int>(status)));
  return watch;
}

}  // namespace pelsor::platform
