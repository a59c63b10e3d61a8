#include "platform/local_ipc.h"

#include "platform/win32/win.h"

// After windows.h, which they build on.
#include <sddl.h>

#include <optional>
#include <utility>

namespace pelsor::platform {

namespace fs = std::filesystem;

// A listener keeps the pipe's name, the instance waiting for the next client and an event that
// wakes a thread waiting in accept_local; a connection keeps its pipe instance.
struct LocalSocket::Native {
  std::wstring name;
  Handle pipe;
  Handle wake;
  bool connection = false;  // the server's end of a connection, disconnected when it goes
  DWORD receive_timeout = INFINITE;
  std::optional<LocalError> next_failure;  // the next instance could not be made
  ~Native() {
    if (connection && pipe.valid()) {
      ::FlushFileBuffers(pipe.get());
      ::DisconnectNamedPipe(pipe.get());
    }
  }
};

LocalSocket::LocalSocket(std::unique_ptr<Native> native) : native_(std::move(native)) {}
LocalSocket::LocalSocket(LocalSocket&& other) noexcept = default;
LocalSocket& LocalSocket::operator=(LocalSocket&& other) noexcept = default;
LocalSocket::~LocalSocket() = default;

namespace {

// The user this process runs as, as a SID string ("S-1-5-21-...").
std::expected<std::wstring, OsError> own_sid_text() {
  Handle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.receive())) return std::unexpected(last_os_error());
  alignas(TOKEN_USER) unsigned char buffer[256];
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size))
    return std::unexpected(last_os_error());
  LocalMemory<wchar_t*> text;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, text.receive()))
    return std::unexpected(last_os_error());
  return std::wstring(text.get());
}

// A new instance of the pipe that only this user and the system may open, and only from this PC.
std::expected<Handle, LocalError> create_instance(const std::wstring& name, bool first) {
  auto sid = own_sid_text();
  if (!sid) return std::unexpected(LocalError(sid.error(), LocalStep::access_rule));
  const std::wstring sddl = L"D:P(A;;GA;;;SY)(A;;GA;;;" + *sid + L")";
  LocalMemory<PSECURITY_DESCRIPTOR> descriptor;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, descriptor.receive(),
                                                              nullptr))
    return std::unexpected(LocalError(last_os_error(), LocalStep::access_rule));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  const DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  Handle pipe(::CreateNamedPipeW(name.c_str(), open_mode,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                 PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &attributes));
  if (!pipe.valid()) return std::unexpected(last_os_error());
  return pipe;
}

// Waits for an overlapped operation on the handle; false when the operation failed, or when the
// wake event or the time limit came first (the operation is then cancelled, and the error is
// ERROR_OPERATION_ABORTED or ERROR_TIMEOUT).
bool finish_overlapped(HANDLE handle, OVERLAPPED& overlapped, HANDLE wake, DWORD& transferred, DWORD limit = INFINITE) {
  if (::GetLastError() != ERROR_IO_PENDING) return false;
  HANDLE events[2] = {overlapped.hEvent, wake};
  const DWORD count = wake ? 2 : 1;
  const DWORD waited = ::WaitForMultipleObjects(count, events, FALSE, limit);
  if (waited != WAIT_OBJECT_0) {
    ::CancelIoEx(handle, &overlapped);
    ::GetOverlappedResult(handle, &overlapped, &transferred, TRUE);
    ::SetLastError(waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : ERROR_OPERATION_ABORTED);
    return false;
  }
  return ::GetOverlappedResult(handle, &overlapped, &transferred, FALSE);
}

}  // namespace

// The path is the pipe's full name (\\.\pipe\<name>). A name that a live server already serves
// is refused (ERROR_ACCESS_DENIED), as the first instance must be ours.
std::expected<LocalSocket, LocalError> listen_local(const fs::path& path) {
  auto native = std::make_unique<LocalSocket::Native>();
  native->name = path.wstring();
  auto pipe = create_instance(native->name, true);
  if (!pipe) return std::unexpected(pipe.error());
  native->pipe = std::move(*pipe);
  native->wake.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!native->wake.valid()) return std::unexpected(last_os_error());
  return LocalSocket(std::move(native));
}

std::expected<LocalSocket, LocalError> accept_local(const LocalSocket& listener) {
  LocalSocket::Native& self = listener.native();
  if (self.next_failure) return std::unexpected(*std::exchange(self.next_failure, std::nullopt));
  if (!self.pipe.valid()) {
    auto pipe = create_instance(self.name, false);
    if (!pipe) return std::unexpected(pipe.error());
    self.pipe = std::move(*pipe);
  }
  Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return std::unexpected(last_os_error());
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  DWORD ignored = 0;
  bool connected = ::ConnectNamedPipe(self.pipe.get(), &overlapped) || ::GetLastError() == ERROR_PIPE_CONNECTED ||
                   finish_overlapped(self.pipe.get(), overlapped, self.wake.get(), ignored);
  if (!connected) {
    OsError error = last_os_error();
    if (error.code != ERROR_OPERATION_ABORTED) self.pipe.reset();  // a broken instance is not used again
    return std::unexpected(LocalError(error, LocalStep::wait));
  }
  auto connection = std::make_unique<LocalSocket::Native>();
  connection->pipe = std::move(self.pipe);
  connection->connection = true;
  // The next instance is made while this one is still open: the name must never be without an
  // instance, or a client that comes between two accepts finds no pipe at all (ERROR_FILE_NOT_FOUND)
  // instead of waiting. When it cannot be made now, the next accept reports that (the name is
  // without a pipe meanwhile), and the one after tries again.
  if (auto next = create_instance(self.name, false))
    self.pipe = std::move(*next);
  else
    self.next_failure = next.error();
  return LocalSocket(std::move(connection));
}

// A pipe whose instances are all busy is waited for; one that does not exist fails at once.
std::expected<LocalSocket, OsError> connect_local(const fs::path& path) {
  for (;;) {
    Handle pipe(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr));
    if (pipe.valid()) {
      auto native = std::make_unique<LocalSocket::Native>();
      native->pipe = std::move(pipe);
      return LocalSocket(std::move(native));
    }
    if (::GetLastError() != ERROR_PIPE_BUSY || !::WaitNamedPipeW(path.c_str(), NMPWAIT_WAIT_FOREVER))
      return std::unexpected(last_os_error());
  }
}

bool set_receive_timeout(const LocalSocket& connection, std::chrono::milliseconds limit) {
  connection.native().receive_timeout = static_cast<DWORD>(limit.count());
  return true;
}

void wake_listener(const LocalSocket& listener) { ::SetEvent(listener.native().wake.get()); }

bool own_user_known() { return own_sid_text().has_value(); }

// The client's identity comes through the pipe itself: a manager running as a normal user may not
// open the token of a process running as SYSTEM, but it may look at the client it impersonates.
PeerCheck check_peer(const LocalSocket& connection) {
  HANDLE pipe = connection.native().pipe.get();
  ULONG pid = 0;
  const std::string who = ::GetNamedPipeClientProcessId(pipe, &pid) ? "pid " + std::to_string(pid) : "pid ?";
  if (!::ImpersonateNamedPipeClient(pipe)) return {.trusted = false, .who = who};
  Handle token;
  // Opened as this process (OpenAsSelf), so the client's rights do not decide whether we may.
  const bool opened = ::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, token.receive());
  // Back to our own identity at once, on every path: nothing else may run as the client.
  if (!::RevertToSelf()) return {.trusted = false, .who = who};
  if (!opened) return {.trusted = false, .who = who};
  alignas(TOKEN_USER) unsigned char buffer[256];
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size))
    return {.trusted = false, .who = who};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  if (is_own_sid(sid) || ::IsWellKnownSid(sid, WinLocalSystemSid)) return {.trusted = true, .who = who};
  LocalMemory<wchar_t*> text;
  if (!::ConvertSidToStringSidW(sid, text.receive())) return {.trusted = false, .who = who};
  return {.trusted = false, .who = who + " " + from_wide(text.get())};
}

std::expected<std::string, OsError> receive_some(const LocalSocket& connection, std::size_t max_bytes) {
  HANDLE pipe = connection.native().pipe.get();
  Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return std::unexpected(last_os_error());
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  std::string out(max_bytes, '\0');
  DWORD got = 0;
  if (!::ReadFile(pipe, out.data(), static_cast<DWORD>(max_bytes), &got, &overlapped) &&
      !finish_overlapped(pipe, overlapped, nullptr, got, connection.native().receive_timeout)) {
    if (::GetLastError() == ERROR_BROKEN_PIPE) return std::string();  // the client closed its end
    return std::unexpected(last_os_error());
  }
  out.resize(got);
  return out;
}

bool send_once(const LocalSocket& connection, std::string_view bytes) {
  HANDLE pipe = connection.native().pipe.get();
  Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return false;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  DWORD written = 0;
  const bool ok = ::WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &overlapped) ||
                  finish_overlapped(pipe, overlapped, nullptr, written);
  return ok && written == bytes.size();
}

}  // namespace pelsor::platform
