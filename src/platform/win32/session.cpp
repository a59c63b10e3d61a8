#include "platform/session.h"

#include "platform/win32/win.h"

// After windows.h, which it builds on.
#include <aclapi.h>
#include <lmcons.h>

namespace pelsor::platform {

namespace fs = std::filesystem;

// Local connections are named pipes; their names live in the pipe namespace, which the system
// keeps and nobody prepares.
fs::path runtime_dir() { return fs::path(L"\\\\.\\pipe"); }

bool runtime_dir_from_session() { return true; }

// The logon name of the process's token; USERNAME in the environment can be anything.
std::optional<std::string> account_name() {
  wchar_t name[UNLEN + 1];
  DWORD size = UNLEN + 1;
  if (!::GetUserNameW(name, &size) || size <= 1) return std::nullopt;
  return from_wide(std::wstring_view(name, size - 1));
}

std::expected<void, OsError> prepare_private_folder(const fs::path& path) {
  if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return std::unexpected(last_os_error());
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_os_error());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return std::unexpected(os_error(ERROR_DIRECTORY));
  return {};
}

std::expected<fs::path, OsError> prepare_runtime_dir() { return runtime_dir(); }

// GetTempPath2W where the system has it (it gives SYSTEM processes their own folder), else
// GetTempPathW.
fs::path user_temp_dir() {
  using TempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const auto get_temp_path = [] {
    auto found = reinterpret_cast<TempPathFunction>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
    return found ? found : &::GetTempPathW;
  }();
  std::wstring buffer(512, L'\0');
  for (;;) {
    const DWORD length = get_temp_path(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return fs::path();
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer);  // wide text
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool file_locked_by_other(const fs::path& path) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  OVERLAPPED whole{};
  if (!::LockFileEx(file.get(), LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
    return ::GetLastError() == ERROR_LOCK_VIOLATION;
  ::UnlockFileEx(file.get(), 0, MAXDWORD, MAXDWORD, &whole);
  return false;
}

bool owned_by_us(const fs::path& path) {
  PSID owner = nullptr;  // points into the descriptor
  LocalMemory<PSECURITY_DESCRIPTOR> descriptor;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, descriptor.receive()) != ERROR_SUCCESS)
    return false;
  return is_own_sid(owner);
}

bool desk_guard_running() {
  Handle mutex(::OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\PelsorDeskGuard"));
  return mutex.valid();
}

// The user's own folders are private to the user on Windows; what the folder rule of the run
// pipe checks there is where the folder is, not its owner.
bool owned_privately(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::string login_session() {
  Handle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.receive())) return {};
  TOKEN_STATISTICS statistics{};
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenStatistics, &statistics, sizeof statistics, &size)) return {};
  const LUID logon = statistics.AuthenticationId;
  return std::to_string(logon.HighPart) + "-" + std::to_string(logon.LowPart);
}

}  // namespace pelsor::platform
