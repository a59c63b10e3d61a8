#include "support/file_size_limit.h"

#include <sys/resource.h>

#include <csignal>

namespace pelsor::test {

FileSizeLimit::FileSizeLimit(long bytes) {
  struct rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  saved_cur_ = static_cast<long>(limit.rlim_cur);
  saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  struct rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(saved_cur_);
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, saved_handler_);
}

}  // namespace pelsor::test
