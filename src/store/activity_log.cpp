#include "store/activity_log.h"

#include <algorithm>
#include <fstream>

#include "platform/fs.h"
#include "platform/local_time.h"
#include "store/data_dir.h"
#include "util/path.h"
#include "util/text.h"
#include "util/time.h"

namespace pelsor {

namespace fs = std::filesystem;

namespace {

constexpr std::streamoff kTailBlock = std::streamoff{64} * 1024;

// Adds the line to `found` when it is not blank.
void keep_if_not_blank(std::string_view line, std::vector<std::string>& found) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Bytes that are not UTF-8 never span a line feed, so replacing them line by line gives what
  // replacing them in the whole file would.
  std::string text = utf8_lossy(line);
  if (has_non_space(text)) found.push_back(std::move(text));
}

}  // namespace

std::string_view activity_file_name(ActivityFile file) {
  switch (file) {
    case ActivityFile::tunnel: return "tunnel.log";
    case ActivityFile::deskrun: return "deskrun.log";
    case ActivityFile::hwpguard: return "hwpguard.log";
    case ActivityFile::isolate: return "isolate.log";
  }
  return "activity.log";
}

fs::path ActivityLog::folder() { return home_dir() / ".pelsor"; }

std::vector<std::string> ActivityLog::tail(const fs::path& data_dir, ActivityFile file, std::size_t count) {
  return tail(data_dir / activity_file_name(file), count);
}

void ActivityLog::append(ActivityFile file, std::string_view message) {
  const fs::path path = folder() / activity_file_name(file);
  if (file == ActivityFile::tunnel) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (!ec && size > kTunnelLogLimit) fs::remove(path, ec);
  }
  std::string line = platform::local_now_text("%Y-%m-%d %H:%M:%S");
  line.reserve(line.size() + message.size() + 2);
  line += ' ';
  line += message;
  line += '\n';
  (void)platform::append_to_file(path, line);
}

std::vector<std::string> ActivityLog::tail(const fs::path& path, std::size_t count) {
  std::vector<std::string> found;  // newest first
  if (count == 0) return found;
  std::ifstream in(path, std::ios::binary);
  if (!in) return found;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= 0) return found;

  // `pending` holds the file's bytes from `start` up to the end of the line being looked at;
  // it grows towards the front of the file one block at a time.
  std::string pending;
  std::streamoff start = size;
  while (found.size() < count && start > 0) {
    // Blocks double with a long line, so a line of any length costs linear time.
    const std::streamoff block = std::min<std::streamoff>(start, std::max<std::streamoff>(kTailBlock, pending.size()));
    std::string bytes(static_cast<size_t>(block), '\0');
    in.seekg(start - block);
    if (!in.read(bytes.data(), block)) return {};
    start -= block;
    const size_t scanned = bytes.size();
    pending.insert(0, bytes);
    // Lines ending inside the new block are complete: each begins after a line feed.
    size_t end = pending.size();
    for (size_t i = scanned; i-- > 0 && found.size() < count;) {
      if (pending[i] != '\n') continue;
      keep_if_not_blank(std::string_view(pending).substr(i + 1, end - i - 1), found);
      end = i;
    }
    pending.resize(end);
  }
  if (found.size() < count && start == 0) keep_if_not_blank(pending, found);
  std::reverse(found.begin(), found.end());
  return found;
}

}  // namespace pelsor
