// Limits the size of files this process writes, so that a write fails as on a full disk.
#pragma once

namespace pelsor::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  long saved_cur_;
  void (*saved_handler_)(int);
};

}  // namespace pelsor::test
