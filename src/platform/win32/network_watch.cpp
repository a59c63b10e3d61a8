// The Windows sources: the IP helper's notifications of interface and address changes. A wake-up
// arrives as WM_POWERBROADCAST in the manager's message window, which reports it itself.
#include <winsock2.h>
#include <windows.h>

// The IP helper's change notifications are declared only after the IPv6 address types.
#include <ws2ipdef.h>

#include <iphlpapi.h>

#include <cstring>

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

}  // namespace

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
