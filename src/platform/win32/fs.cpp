#include "platform/fs.h"

#include <random>

#include "platform/codepage.h"
#include "platform/process.h"
#include "platform/win32/win.h"
#include "util/path.h"
#include "util/text.h"

namespace pelsor::platform {

namespace fs = std::filesystem;

namespace {

// FILETIME counts 100 ns steps since 1601-01-01.
constexpr std::int64_t kEpochOffset = 116444736000000000LL;

bool write_all(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1 << 30));
    DWORD written = 0;
    if (!::WriteFile(file, data.data(), chunk, &written, nullptr)) return false;
    data.remove_prefix(written);
  }
  return true;
}

std::wstring temp_name_for(const fs::path& target, TempName kind) {
  std::wstring name = L"." + target.filename().wstring() + L".tmp";
  if (kind == TempName::fixed) return name;
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return name + std::to_wstring(rng() % 1'000'000'000);
}

Handle open_for_reading(const fs::path& path) {
  return Handle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

FileTime file_time_of(const FILETIME& time) {
  const std::int64_t ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (ticks - kEpochOffset) * 100;
}

std::optional<FileTime> file_mtime(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return file_time_of(data.ftLastWriteTime);
}

// The volume's serial number and the file's index tell one file from another, as device and inode
// do elsewhere; a replaced file has a new index.
std::optional<FileIdentity> file_identity(const fs::path& path) {
  Handle file = open_for_reading(path);
  if (!file.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return FileIdentity{
      .time = file_time_of(info.ftLastWriteTime),
      .size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
      .device = info.dwVolumeSerialNumber,
      .id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
  };
}

std::expected<std::string, OsError> read_file(const fs::path& path) {
  std::string out;
  auto read = read_file_blocks(path, 65536, [&](std::string_view block) { out.append(block); });
  if (!read) return std::unexpected(read.error());
  return out;
}

std::expected<void, OsError> read_file_blocks(const fs::path& path, std::size_t block,
                                              const std::function<void(std::string_view)>& consume) {
  Handle file = open_for_reading(path);
  if (!file.valid()) return std::unexpected(last_os_error());
  std::string buffer(block, '\0');
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(block), &got, nullptr))
      return std::unexpected(last_os_error());
    if (got == 0) return {};
    consume(std::string_view(buffer.data(), got));
  }
}

std::expected<void, OsError> replace_file(const fs::path& path, std::string_view content, TempName temp_name) {
  auto target = final_target(path);
  if (!target) return std::unexpected(target.error());
  const fs::path folder = target->parent_path().empty() ? fs::path(".") : target->parent_path();
  const fs::path temp = folder / temp_name_for(*target, temp_name);
  // Only the lock holder writes the fixed name, so whatever is there is a dead writer's leftover.
  if (temp_name == TempName::fixed && !::DeleteFileW(temp.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
    return std::unexpected(last_os_error());

  Handle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(last_os_error());
  bool ok = write_all(file.get(), content) && ::FlushFileBuffers(file.get());
  OsError error = ok ? OsError{} : last_os_error();
  file.reset();
  if (ok) {
    // ReplaceFileW keeps the old file's attributes and access rights; a new file is moved in place.
    const DWORD attributes = ::GetFileAttributesW(target->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      // A folder is never replaced by a file (Wine's ReplaceFileW would do it).
      ok = false;
      ::SetLastError(ERROR_ACCESS_DENIED);  // what Windows itself says of a folder opened for writing
    } else if (attributes != INVALID_FILE_ATTRIBUTES) {
      ok = ::ReplaceFileW(target->c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    } else {
      ok = ::MoveFileExW(temp.c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
    if (!ok) error = last_os_error();
  }
  if (!ok) {
    ::DeleteFileW(temp.c_str());
    return std::unexpected(error);
  }
  return {};
}

// A directory junction made by the command interpreter, as Windows users know it; its own words
// are the error when it fails.
std::expected<void, OsError> link_folder(const fs::path& link, const fs::path& target) {
  SpawnRequest request;
  request.program = "cmd";
  request.args = {"/C", "mklink", "/J", path_to_utf8(link), path_to_utf8(target)};
  auto child = spawn_process(request);
  if (!child) return std::unexpected(child.error());
  auto output = (*child)->read_all();
  auto status = (*child)->wait();
  if (!output) return std::unexpected(output.error());
  if (!status) return std::unexpected(status.error());
  if (*status == 0) return {};
  return std::unexpected(
      OsError{*status, std::string(trim(decode_output(output->stdout_bytes))) + decode_output(output->stderr_bytes)});
}

bool append_to_file(const fs::path& path, std::string_view bytes) {
  Handle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  DWORD written = 0;
  return ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

}  // namespace pelsor::platform
