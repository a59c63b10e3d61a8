#include "platform/local_ipc.h"

#include "platform/win32/win.h"

// After windows.h, which they build on.
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace pelsor::platform {

namespace fs = std::filesystem;

// A listener keeps the pipe's name, the instance waiting for the next client and an event that
// wakes a thread waiting in accept_local; a connection keeps its pipe instance. The server's end of
// a connection is only closed, never disconnected: a disconnect throws away what the client has not
// read yet, and waiting for it to read (FlushFileBuffers) would let a client that never reads hold
// the thread for ever. Closed, the instance keeps the reply for the client until it has read it
// and closes its end too. Instances are never used for a second client.
struct LocalSocket::Native {
  std::wstring name;
  Handle pipe;
  Handle wake;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::optional<LocalError> next_failure;  // the next instance could not be made
};

LocalSocket::LocalSocket(std::unique_ptr<Native> native) : native_(std::move(native)) {}
LocalSocket::LocalSocket(LocalSocket&& other) noexcept = default;
LocalSocket& LocalSocket::operator=(LocalSocket&& other) noexcept = default;
LocalSocket::~LocalSocket() = default;

namespace {

// The user of a token, read into the caller's buffer (which the SID points into).
struct TokenUserBuffer {
  alignas(TOKEN_USER) unsigned char bytes[256];
};
PSID token_user(HANDLE token, TokenUserBuffer& buffer) {
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenUser, buffer.bytes, sizeof buffer.bytes, &size)) return nullptr;
  return reinterpret_cast<TOKEN_USER*>(buffer.bytes)->User.Sid;
}

std::expected<std::wstring, OsError> sid_text(PSID sid) {
  LocalMemory<wchar_t*> text;
  if (!::ConvertSidToStringSidW(sid, text.receive())) return std::unexpected(last_os_error());
  return std::wstring(text.get());
}

// The user this process runs as, as a SID string ("S-1-5-21-...").
std::expected<std::wstring, OsError> own_sid_text() {
  Handle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.receive())) return std::unexpected(last_os_error());
  TokenUserBuffer buffer;
  PSID sid = token_user(token.get(), buffer);
  if (!sid) return std::unexpected(last_os_error());
  return sid_text(sid);
}

// How long a wait may take until the connection's deadline: INFINITE without one, 0 once it has
// passed.
DWORD wait_limit(const LocalSocket::Native& self) {
  if (!self.deadline) return INFINITE;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*self.deadline - std::chrono::steady_clock::now());
  return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INFINITE - 1));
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

// Who serves the pipe, when it is not this user: its process and that process's user, as far as
// they can be read (a process of another account may not let us open its token at all).
std::optional<std::string> other_user_serving(HANDLE pipe) {
  ULONG pid = 0;
  if (!::GetNamedPipeServerProcessId(pipe, &pid)) return "pid ?";
  std::string who = "pid " + std::to_string(pid);
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  Handle token;
  if (!process.valid() || !::OpenProcessToken(process.get(), TOKEN_QUERY, token.receive())) return who;
  TokenUserBuffer buffer;
  PSID sid = token_user(token.get(), buffer);
  if (!sid) return who;
  if (is_own_sid(sid)) return std::nullopt;
  auto text = sid_text(sid);
  return text ? who + ", " + from_wide(*text) : who;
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
// Identification only: a server may learn who we are (the manager checks that), but cannot act as
// us. And before anything is sent, the server must be a process of this user: anyone may create a
// pipe of our pipe's name while our manager does not hold it, and a request can carry a password.
std::expected<LocalSocket, ConnectError> connect_local(const fs::path& path) {
  for (;;) {
    Handle pipe(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe.valid()) {
      if (auto other = other_user_serving(pipe.get()))
        return std::unexpected(ConnectError(OsError{.code = ERROR_ACCESS_DENIED, .text = *other}, true));
      auto native = std::make_unique<LocalSocket::Native>();
      native->pipe = std::move(pipe);
      return LocalSocket(std::move(native));
    }
    // Our manager's pipe always lets us in: a pipe that does not was made by someone else.
    if (::GetLastError() == ERROR_ACCESS_DENIED)
      return std::unexpected(
          ConnectError(OsError{.code = ERROR_ACCESS_DENIED, .text = "이 계정에는 열리지 않는 파이프"}, true));
    if (::GetLastError() != ERROR_PIPE_BUSY || !::WaitNamedPipeW(path.c_str(), NMPWAIT_WAIT_FOREVER))
      return std::unexpected(last_os_error());
  }
}

bool set_deadline(const LocalSocket& connection, std::chrono::milliseconds limit) {
  connection.native().deadline = std::chrono::steady_clock::now() + limit;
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
  TokenUserBuffer buffer;
  PSID sid = token_user(token.get(), buffer);
  if (!sid) return {.trusted = false, .who = who};
  if (is_own_sid(sid) || ::IsWellKnownSid(sid, WinLocalSystemSid)) return {.trusted = true, .who = who};
  auto text = sid_text(sid);
  return {.trusted = false, .who = text ? who + " " + from_wide(*text) : who};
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
      !finish_overlapped(pipe, overlapped, nullptr, got, wait_limit(connection.native()))) {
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
                  finish_overlapped(pipe, overlapped, nullptr, written, wait_limit(connection.native()));
  return ok && written == bytes.size();
}

}  // namespace pelsor::platform
