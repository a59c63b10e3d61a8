#include "platform/process_list.h"

#include "platform/process.h"

#include "platform/win32/win.h"

// After windows.h, which they build on.
#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

namespace pelsor::platform {

namespace {

// ProcessCommandLineInformation of NtQueryInformationProcess (Windows 8.1 and later).
constexpr PROCESSINFOCLASS kCommandLineInformation = static_cast<PROCESSINFOCLASS>(60);

using QueryInformationProcess = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

// The arguments after the program name, as the process was started with them; empty when they
// cannot be read (a process of another user, a system process).
std::vector<std::string> command_line_args(HANDLE process) {
  static const auto query = reinterpret_cast<QueryInformationProcess>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  if (!query) return {};
  ULONG size = 0;
  query(process, kCommandLineInformation, nullptr, 0, &size);
  if (size < sizeof(UNICODE_STRING)) return {};
  std::vector<unsigned char> buffer(size);
  if (query(process, kCommandLineInformation, buffer.data(), size, &size) < 0) return {};
  const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
  std::wstring line(text->Buffer, text->Length / sizeof(wchar_t));
  int count = 0;
  const LocalMemory<wchar_t**> parts(::CommandLineToArgvW(line.c_str(), &count));
  if (!parts.valid()) return {};
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(from_wide(parts.get()[i]));
  return args;
}

void add_details(ProcessInfo& info) {
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, info.pid));
  if (!process.valid()) return;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) info.start_time = file_time_of(created);
  info.args = command_line_args(process.get());
}

}  // namespace

std::vector<ProcessInfo> list_processes() {
  std::vector<ProcessInfo> out;
  Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    ProcessInfo info;
    info.pid = entry.th32ProcessID;
    info.parent_pid = entry.th32ParentProcessID;
    info.name = from_wide(entry.szExeFile);
    add_details(info);
    out.push_back(std::move(info));
  }
  return out;
}

// Windows' own tree kill, as an administrator would type it; the process list is not walked here.
bool kill_process_tree(std::uint32_t pid) {
  SpawnRequest request;
  request.program = "taskkill";
  request.args = {"/PID", std::to_string(pid), "/T", "/F"};
  auto child = spawn_process(request);
  if (!child) return false;
  (void)(*child)->read_all();
  auto code = (*child)->wait();
  return code && *code == 0;
}

bool image_is_program(std::string_view image_name, std::string_view program) {
  const std::wstring wanted = to_wide(std::string(program) + ".exe");
  const std::wstring name = to_wide(image_name);
  return ::CompareStringOrdinal(name.data(), static_cast<int>(name.size()), wanted.data(),
                                static_cast<int>(wanted.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace pelsor::platform
