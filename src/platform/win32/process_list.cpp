#include "platform/process_list.h"


#include <map>
#include <set>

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
  wchar_t** parts = ::CommandLineToArgvW(line.c_str(), &count);
  if (!parts) return {};
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(from_wide(parts[i]));
  ::LocalFree(parts);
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

// Ends the process and every descendant it has now, found through the parent ids of one
// snapshot, children before their parents so none is left to start another.
bool kill_process_tree(std::uint32_t pid) {
  std::map<std::uint32_t, std::vector<std::uint32_t>> children;
  for (const ProcessInfo& info : list_processes())
    if (info.pid != info.parent_pid) children[info.parent_pid].push_back(info.pid);
  std::vector<std::uint32_t> order{pid};
  std::set<std::uint32_t> seen{pid};
  for (size_t i = 0; i < order.size(); ++i)
    for (std::uint32_t child : children[order[i]])
      if (seen.insert(child).second) order.push_back(child);
  bool root_killed = false;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    Handle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, *it));
    if (!process.valid() || !::TerminateProcess(process.get(), 1)) continue;
    ::WaitForSingleObject(process.get(), INFINITE);
    if (*it == pid) root_killed = true;
  }
  return root_killed;
}

}  // namespace pelsor::platform
