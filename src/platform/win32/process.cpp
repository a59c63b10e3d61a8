#include "platform/process.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/env.h"
#include "platform/win32/win.h"
#include "util/path.h"

namespace pelsor::platform {

namespace {

// The one job object that ends its processes when the last handle to it closes, which is when
// this process ends: children started with kill_with_parent go into it. Made at its first use
// and never closed; nothing when it could not be made.
HANDLE kill_on_close_job() {
  static const HANDLE job = [] {
    Handle made(::CreateJobObjectW(nullptr, nullptr));
    if (!made.valid()) return HANDLE(nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(made.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
      return HANDLE(nullptr);
    return made.release();
  }();
  return job;
}

// This process's environment as a UTF-16 block, the extra variables added or replaced. Names
// compare without regard to case, as Windows treats them.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::wstring out;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; entry && *entry; entry += std::wcslen(entry) + 1) {
    std::wstring_view item(entry);
    std::wstring_view name = item.substr(0, item.find(L'=', 1));
    bool replaced = false;
    for (const auto& [key, value] : extra)
      replaced = replaced || ::CompareStringOrdinal(name.data(), static_cast<int>(name.size()), to_wide(key).c_str(),
                                                    -1, TRUE) == CSTR_EQUAL;
    if (!replaced) out.append(item).push_back(L'\0');
  }
  if (block) ::FreeEnvironmentStringsW(block);
  for (const auto& [key, value] : extra) out.append(to_wide(key + "=" + value)).push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

// An inheritable handle on the null device.
Handle null_device() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return Handle(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Which end of a pipe the child gets: the one it writes (its output) or reads (its input).
enum class ChildEnd : std::uint8_t { writes, reads };

// A new pipe whose end for the child is inheritable and whose other end, ours, is not.
bool child_pipe(Handle& ours, Handle& childs, ChildEnd end) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!::CreatePipe(&read, &write, &inherit, 0)) return false;
  const bool child_writes = end == ChildEnd::writes;
  ours.reset(child_writes ? read : write);
  childs.reset(child_writes ? write : read);
  return ::SetHandleInformation(ours.get(), HANDLE_FLAG_INHERIT, 0);
}

// The attribute list that lets a child inherit the given handles and no other: every inheritable
// handle of this process would reach it otherwise, among them the pipe ends that another thread
// makes for its own child at that moment. A child holding a copy of such a write end keeps that
// other thread's read waiting until this child ends too.
class InheritOnly {
 public:
  explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  ~InheritOnly() {
    if (list_) ::DeleteProcThreadAttributeList(list_);
  }

  // The list for STARTUPINFOEXW, or the system's error when it could not be made.
  std::expected<LPPROC_THREAD_ATTRIBUTE_LIST, OsError> attributes() {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return std::unexpected(last_os_error());
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr))
      return std::unexpected(last_os_error());
    return list_;
  }

 private:
  std::vector<HANDLE> handles_;     // read by CreateProcessW, so kept as long as the list
  std::vector<std::byte> storage_;  // the system's list; operator new aligns it for any type
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// What both readers of one child share: how much they kept, and whether they passed the limit.
struct ReadShare {
  std::size_t limit;
  std::function<void()> stop_child;  // ends the child, so that the other reader's wait ends too
  std::atomic<std::size_t> kept{0};
  std::atomic<bool> over{false};
};

// Reads a pipe to its end, handing each piece to `on_piece`; stops once the kept bytes of both
// readers pass the limit.
std::expected<std::string, OsError> read_to_end(HANDLE pipe, const std::function<void(std::string_view)>& on_piece,
                                                ReadShare& share) {
  std::string out;
  char buffer[65536];
  for (;;) {
    if (share.over.load()) return out;
    if (share.kept.load() > share.limit) {
      share.over = true;
      share.stop_child();
      return out;
    }
    DWORD got = 0;
    if (!::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) return out;  // the child closed its end
      return std::unexpected(last_os_error());
    }
    if (got == 0) return out;
    if (on_piece) on_piece(std::string_view(buffer, got));
    out.append(buffer, got);
    share.kept += got;
  }
}

}  // namespace

struct ChildProcess::Native {
  Handle process;
  DWORD id;
  Handle stdout_read;
  Handle stderr_read;
  Handle stdin_write;  // the held write end of the child's input, when asked for
};

ChildProcess::ChildProcess(std::unique_ptr<Native> native) : native_(std::move(native)) {}

ChildProcess::~ChildProcess() {
  native_->stdout_read.reset();
  native_->stderr_read.reset();
  native_->stdin_write.reset();
  std::lock_guard lock(mutex_);
  if (!status_) {
    ::TerminateProcess(native_->process.get(), 1);
    ::WaitForSingleObject(native_->process.get(), INFINITE);
  }
}

std::uint32_t ChildProcess::pid() const { return native_->id; }

// Standard error is read on a helper thread while this one reads standard output, so a child
// that fills one pipe never stalls.
std::expected<ChildOutput, OsError> ChildProcess::read_all(const OutputWatch& watch) {
  ReadShare share{watch.limit, [this] { (void)kill(); }};
  std::expected<std::string, OsError> err_bytes = std::string();
  std::thread err_reader;
  if (native_->stderr_read.valid())
    err_reader = std::thread([&] { err_bytes = read_to_end(native_->stderr_read.get(), {}, share); });
  std::expected<std::string, OsError> out_bytes = std::string();
  if (native_->stdout_read.valid()) out_bytes = read_to_end(native_->stdout_read.get(), watch.on_stdout, share);
  if (!out_bytes) native_->stdout_read.reset();
  if (err_reader.joinable()) err_reader.join();
  native_->stdout_read.reset();
  native_->stderr_read.reset();
  if (!out_bytes) return std::unexpected(out_bytes.error());
  if (!err_bytes) return std::unexpected(err_bytes.error());
  return ChildOutput{std::move(*out_bytes), std::move(*err_bytes), share.over.load()};
}

std::expected<int, OsError> ChildProcess::wait() {
  {
    std::lock_guard lock(mutex_);
    if (status_) return *status_;
  }
  // The process handle stays open until this object goes, so kill() never hits a recycled id.
  if (::WaitForSingleObject(native_->process.get(), INFINITE) == WAIT_FAILED) return std::unexpected(last_os_error());
  DWORD code = 0;
  if (!::GetExitCodeProcess(native_->process.get(), &code)) return std::unexpected(last_os_error());
  std::lock_guard lock(mutex_);
  if (!status_) status_ = static_cast<int>(code);  // the 32-bit status read as a signed number
  return *status_;
}

void ChildProcess::close_input() { native_->stdin_write.reset(); }

bool ChildProcess::kill() {
  std::lock_guard lock(mutex_);
  if (status_) return true;
  return ::TerminateProcess(native_->process.get(), 1) || ::GetLastError() == ERROR_ACCESS_DENIED;
}

std::expected<std::unique_ptr<ChildProcess>, OsError> spawn_process(const SpawnRequest& request) {
  std::vector<std::string> arguments{request.program};
  arguments.insert(arguments.end(), request.args.begin(), request.args.end());
  std::wstring line = command_line(arguments);
  std::wstring environment = environment_block(request.extra_env);

  Handle null = null_device();
  if (!null.valid()) return std::unexpected(last_os_error());
  auto native = std::make_unique<ChildProcess::Native>();
  Handle out_write, err_write, in_read;
  if (request.hold_stdin_open && !child_pipe(native->stdin_write, in_read, ChildEnd::reads))
    return std::unexpected(last_os_error());
  if (request.capture_stdout && !child_pipe(native->stdout_read, out_write, ChildEnd::writes))
    return std::unexpected(last_os_error());
  if (request.capture_stderr && !child_pipe(native->stderr_read, err_write, ChildEnd::writes))
    return std::unexpected(last_os_error());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = request.hold_stdin_open ? in_read.get() : null.get();
  startup.StartupInfo.hStdOutput = request.capture_stdout ? out_write.get() : null.get();
  startup.StartupInfo.hStdError = request.capture_stderr ? err_write.get() : null.get();
  std::vector<HANDLE> inherited{null.get()};
  if (request.hold_stdin_open) inherited.push_back(in_read.get());
  if (request.capture_stdout) inherited.push_back(out_write.get());
  if (request.capture_stderr) inherited.push_back(err_write.get());
  InheritOnly inherit_only(std::move(inherited));
  auto attributes = inherit_only.attributes();
  if (!attributes) return std::unexpected(attributes.error());
  startup.lpAttributeList = *attributes;
  // A child that goes into the job is held until it is in, so it can start nothing outside it.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                      (request.kill_with_parent ? CREATE_SUSPENDED : 0);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, environment.data(), nullptr,
                        &startup.StartupInfo, &started))
    return std::unexpected(last_os_error());
  Handle thread(started.hThread);
  native->process.reset(started.hProcess);
  native->id = started.dwProcessId;
  if (request.kill_with_parent) {
    // Without the job (none could be made, or this child cannot join it) the child simply is not
    // tied to this process: it runs all the same, and the failure stays silent.
    if (HANDLE job = kill_on_close_job()) (void)::AssignProcessToJobObject(job, started.hProcess);
    ::ResumeThread(thread.get());
  }
  return std::make_unique<ChildProcess>(std::move(native));
}

std::uint32_t current_pid() { return ::GetCurrentProcessId(); }

// Windows' OpenSSH starts a ProxyCommand itself, without a POSIX shell in between.
bool ssh_proxy_command_uses_shell() { return false; }

std::expected<std::filesystem::path, OsError> current_exe_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::unexpected(last_os_error());
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);  // wide text
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string ssh_exe_path() {
  auto root = env_var("SystemRoot");
  const std::string windows = root ? *root : "C:\\Windows";
  const std::filesystem::path candidate = path_from_utf8(windows + "\\System32\\OpenSSH\\ssh.exe");
  if (::GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) return path_to_utf8(candidate);
  return "ssh";
}

}  // namespace pelsor::platform
